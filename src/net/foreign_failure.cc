/*
 * Turns exceptions from the network libraries into Exceptions that name the peer, keeping the
 * system code or the library's reason text.
 */
#include "src/net/foreign_failure.h"

#include <boost/system/system_error.hpp>
#include <ios>
#include <new>
#include <stdexcept>

namespace backup::net {
namespace {

// An errno goes into os_code (describe() adds its words); another
// category's reason ("End of file") into the message.
Status from_system_error(const boost::system::system_error& e, const std::string& peer) {
    const boost::system::error_code& code = e.code();
    const std::string what = "the connection to " + peer + " failed";
    if (code.category() == boost::system::system_category())
        return Status(os_error, code.value(), what);
    return Status(os_error, 0, what + ": " + e.what());
}

}  // namespace

void raise_foreign(const std::string& peer, const char* file, int line) {
    try {
        // This rethrows the exception in flight, so it must run inside a catch block. Any type not
        // caught below leaves unchanged.
        throw;
    } catch (const Exception&) {
        // This clause comes first, so an Exception already carrying a Status is never wrapped a
        // second time.
        throw;
    } catch (const boost::system::system_error& e) {
        throw Exception(from_system_error(e, peer), file, line);
    } catch (const std::ios_base::failure& e) {
        // std::ios_base::failure derives from std::system_error, not from boost's, so it needs its
        // own clause and keeps only its text.
        throw Exception(Status(os_error, 0, "the connection to " + peer + " failed: " + e.what()),
                        file, line);
    } catch (const std::bad_alloc&) {
        throw Exception(Status(failed, 0, "out of memory talking to " + peer), file, line);
    } catch (const std::logic_error& e) {
        throw Exception(Status(failed, 0, "talking to " + peer + ": " + e.what()), file, line);
    }
}

}  // namespace backup::net
