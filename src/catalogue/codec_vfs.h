// An SQLite VFS over the default one that keeps the catalogue's pages
// encrypted on disk: the main database and its rollback journal. Everything
// else a connection might put on disk (WAL, temporary and statement files) is
// refused, so no plaintext page ever reaches a file.
#pragma once

#include <memory>

#include "src/catalogue/page_cipher.h"

namespace backup::codec_vfs {

inline constexpr const char* kName = "stowbox-aes256";

// Registers the VFS, not as the default; cheap when it already is.
void ensure_registered();

// The key never travels in the file name: while one of these lives, the main
// database this thread opens through the VFS is encrypted with its cipher.
// Its journal later finds the cipher through the database file.
class CipherForNextOpen {
  public:
    explicit CipherForNextOpen(std::shared_ptr<const PageCipher> cipher);
    ~CipherForNextOpen();
    CipherForNextOpen(const CipherForNextOpen&) = delete;
    CipherForNextOpen& operator=(const CipherForNextOpen&) = delete;

  private:
    std::shared_ptr<const PageCipher> cipher_;
    const std::shared_ptr<const PageCipher>* outer_;
};

}  // namespace backup::codec_vfs
