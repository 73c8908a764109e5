// Whether a key opens a catalogue file, decided before SQLite touches it:
// with a wrong key SQLite would take a hot journal for garbage and delete it.
#pragma once

#include <string>

#include "src/catalogue/page_cipher.h"

namespace backup {

class Env;

enum class KeyFit {
    fits,        // page 1 decrypts to an SQLite header
    no_pages,    // missing or empty: a new database
    unreadable,  // the file cannot be opened or read here; SQLite reports why
    mismatch,    // a wrong key, or no catalogue at all
};

// Page 1 of the database decides. When it does not fit but a journal holds
// a page 1 image (the database's page 1 torn by a crash), that image decides.
// A read that fails (rather than ends early) makes the file unreadable, never
// a mismatch: a disk error must not read as a wrong key.
KeyFit check_key(Env& env, const std::string& path, const PageCipher& cipher);
// The same through Env::posix(), for callers that hold no Env yet.
KeyFit check_key(const std::string& path, const PageCipher& cipher);

}  // namespace backup
