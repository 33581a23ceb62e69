#pragma once
// The console's texts in the operator's language on the Qt side: loading the
// English catalogue (nodewarden_en.qm) and translating core's marked texts
// where they meet a widget. Every text belongs to the one context
// nw::kTextContext, core's and the widgets' alike, so that a text core
// hands over is found whatever widget shows it.
//
// Thread rules: GUI thread only; installed once at start-up.

#include "platform/Translate.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <string>

class QTranslator;

namespace nw {

// A marked text (core's or a widget's own) in the operator's language.
inline QString trText(const char *source) {
    return QCoreApplication::translate(kTextContext, source);
}
inline QString trText(const std::string &source) {
    return trText(source.c_str());
}

// Where nodewarden_en.qm is looked for: beside the program (the build tree),
// then the installed share folder.
QStringList TranslationFolders();

// Loads nodewarden_<lang>.qm from the first of `folders` that has it,
// installs it in the application and installs core's lookup. Returns the
// translator (owned by the application) or nullptr when no file was found.
QTranslator *InstallTranslation(const QString &lang, const QStringList &folders);
// Takes the translation out again (tests).
void RemoveTranslation(QTranslator *translator);

} // namespace nw
