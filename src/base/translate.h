// Texts people read, in their language: the English text is the message id
// of the "stowbox" gettext domain; LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// choose the catalogue (share/locale/<lang>/LC_MESSAGES/stowbox.mo).
#pragma once

namespace backup {

// Takes the language from the environment and finds the catalogues:
// $STOWBOX_LOCALEDIR when set, else the installation's locale folder.
void start_translations();

// `english` in the chosen language, or `english` itself.
const char* tr(const char* english);

// The singular or plural English form for `n`, or its translation (the
// catalogue's plural rule picks the form).
const char* tr_n(const char* singular, const char* plural, unsigned long n);

}  // namespace backup
