#include "gateway/Catalogue.h"

#include "platform/Translate.h"

#include <filesystem>
#include <system_error>

#if NW_GATEWAY_CATALOGUE
#include <QString>
#include <QTranslator>

#include <memory>
#include <mutex>
#endif

#ifndef NW_TRANSLATIONS_DIR
#define NW_TRANSLATIONS_DIR ""
#endif

namespace nw::gateway {

std::vector<std::string> CatalogueFolders() {
    std::vector<std::string> folders;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        folders.push_back(self.parent_path().string());
        folders.push_back(self.parent_path().parent_path().string());
    }
    if (const std::string installed = NW_TRANSLATIONS_DIR; !installed.empty())
        folders.push_back(installed);
    return folders;
}

#if NW_GATEWAY_CATALOGUE
namespace {
std::unique_ptr<QTranslator> g_translator;
// QTranslator is reentrant, not thread-safe; the log is written from the
// loop and from the bus's network thread.
std::mutex g_mutex;

std::string lookup(const char *source) {
    std::lock_guard lock(g_mutex);
    const QString t = g_translator->translate(kTextContext, source);
    // No entry: the bytes go back as they came, whatever they are.
    return t.isEmpty() ? std::string(source) : t.toStdString();
}
} // namespace

bool InstallCatalogue(const std::string &lang, const std::vector<std::string> &folders) {
    auto translator = std::make_unique<QTranslator>();
    const QString file = QStringLiteral("nodewarden_") + QString::fromStdString(lang);
    for (const std::string &folder : folders) {
        if (translator->load(file, QString::fromStdString(folder))) {
            g_translator = std::move(translator);
            SetTextLookup(&lookup);
            return true;
        }
    }
    return false;
}
#else
bool InstallCatalogue(const std::string &, const std::vector<std::string> &) {
    return false;
}
#endif

} // namespace nw::gateway
