// Whether a folder's catalogue is the one its packs were written with. A
// folder records one random id twice: in the catalogue's settings and in the
// file "folder.id" beside the packs, both written while the folder holds no
// pack. A catalogue copied in from another repository carries another id,
// and one that init or repair started beside packs it never saw carries
// none, so only the catalogue that saw the packs begin can say it owns
// them. Clean relies on that to collect what stopped or forgotten backups
// left without mistaking a lost catalogue for an empty repository.
#pragma once

#include <string>

#include "src/base/status.h"

namespace backup {

class LocalRepo;
class Repository;

enum class CatalogueClaim {
    own,      // the catalogue and the folder name the same id
    foreign,  // both name one, and they differ: not this folder's catalogue
    unknown,  // either names none (made before ids, or started beside packs)
};

// On a read-write open: a folder without packs whose catalogue does not
// already match it gets a new id, so the catalogue owns what comes next.
// A failure leaves the claim unknown, which only keeps clean as careful
// as without it.
Status claim_if_new(LocalRepo& repo);

CatalogueClaim catalogue_claim(LocalRepo& repo);
// `unknown` for every repository that is not a folder.
CatalogueClaim catalogue_claim(const Repository& repo);

// The file beside the packs and the catalogue setting that hold the id.
extern const char* const kFolderIdFile;
extern const char* const kFolderIdSetting;

}  // namespace backup
