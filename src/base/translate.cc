/*
 * Binds the "stowbox" gettext domain to its catalogue folder and looks texts up in it, singly or
 * with a plural form.
 */
#include "src/base/translate.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>

namespace backup {
namespace {

constexpr char kDomain[] = "stowbox";

}  // namespace

void start_translations() {
    std::setlocale(LC_ALL, "");
    // Numbers in machine-read output (JSON, sizes) keep their "." point.
    std::setlocale(LC_NUMERIC, "C");
    // An empty STOWBOX_LOCALEDIR counts as unset and falls back to the folder built in as
    // STOWBOX_LOCALEDIR.
    const char* folder = std::getenv("STOWBOX_LOCALEDIR");
    bindtextdomain(kDomain, folder != nullptr && *folder != '\0' ? folder : STOWBOX_LOCALEDIR);
    // Translated texts come back as UTF-8, whatever the locale's own character set is.
    bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* tr(const char* english) {
    return dgettext(kDomain, english);
}

const char* tr_n(const char* singular, const char* plural, unsigned long n) {
    return dngettext(kDomain, singular, plural, n);
}

}  // namespace backup
