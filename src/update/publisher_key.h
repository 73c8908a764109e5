// Whose signature an installer must carry. The publisher's public key is
// pinned by the installation, never read from global.xml, whose contents
// other installations can push: a file installed with the program, which
// the local administrator's file overrides. In a build tree the copy under
// "share/stowbox" beside the programs' folders stands in for the installed
// one.
#pragma once

#include <string>

namespace backup {

struct PublisherKeyPlaces {
    std::string administrator;   // e.g. /etc/stowbox/publisher_key.pem
    std::string installed;       // e.g. /usr/share/stowbox/publisher_key.pem
    std::string beside_program;  // <program folder>/../share/stowbox/publisher_key.pem
};

// The places this build was configured for.
PublisherKeyPlaces default_publisher_key_places();

struct PinnedPublisherKey {
    std::string pem;   // empty: no installer is ever started
    std::string path;  // the file it came from; empty when there is none
};

// The first place, in the order above, where a file exists decides: its
// content is the key. An administrator's file that exists but cannot be
// read gives no key rather than the next place's.
PinnedPublisherKey read_publisher_key(const PublisherKeyPlaces& places);

}  // namespace backup
