#include "platform/qt/Translation.h"

#include <QDir>
#include <QTranslator>

#ifndef NW_TRANSLATIONS_DIR
#define NW_TRANSLATIONS_DIR ""
#endif

namespace nw {

namespace {
QTranslator *g_translator = nullptr;

// Core's lookup: the bytes come back as they went in when the catalogue
// has no entry, so a text with bytes that are not UTF-8 is never altered.
std::string lookup(const char *source) {
    if (!g_translator)
        return source;
    const QString t = g_translator->translate(kTextContext, source);
    return t.isEmpty() ? std::string(source) : t.toStdString();
}
} // namespace

QStringList TranslationFolders() {
    QStringList folders{QCoreApplication::applicationDirPath()};
    if (const QString installed = QString::fromUtf8(NW_TRANSLATIONS_DIR); !installed.isEmpty())
        folders << installed;
    return folders;
}

QTranslator *InstallTranslation(const QString &lang, const QStringList &folders) {
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString file = QStringLiteral("nodewarden_") + lang;
    for (const QString &folder : folders) {
        if (translator->load(file, folder)) {
            QCoreApplication::installTranslator(translator);
            g_translator = translator;
            SetTextLookup(&lookup);
            return translator;
        }
    }
    delete translator;
    return nullptr;
}

void RemoveTranslation(QTranslator *translator) {
    if (!translator)
        return;
    QCoreApplication::removeTranslator(translator);
    if (g_translator == translator) {
        g_translator = nullptr;
        SetTextLookup(nullptr);
    }
    delete translator;
}

} // namespace nw
