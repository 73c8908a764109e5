// The one result type: bare codes keep their numbers and their old spellings,
// the detail travels along, and the exception and the fronts' sentence show it.
#include "src/base/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <type_traits>

#include "src/base/exception.h"
#include "src/base/status_text.h"

namespace backup {
namespace {

// Shared by the tests below: a not_found Status that also carries ENOENT and a message naming the
// object. Its what() text is the message, then ": ", then the text for ENOENT.
Status fail_with_detail() {
    return Status(not_found, ENOENT, "the pack /repo/3.pck");
}

// The switch is on code(), not on the Status. A detailed Status still lands on the case label of
// its bare code.
const char* which(Status s) {
    switch (s.code()) {
        case ok:
            return "ok";
        case not_found:
            return "not_found";
        default:
            return "other";
    }
}

TEST(Status, BareCodesKeepTheirNumbersAndComparisons) {
    const Status detailed = fail_with_detail();
    EXPECT_EQ(detailed, not_found);
    EXPECT_NE(detailed, ok);
    EXPECT_EQ(static_cast<int32_t>(detailed.code()), 14);  // stored and sent as this number
    EXPECT_STREQ(which(detailed), "not_found");
    // Assigning a bare code gives a Status with os_code 0 and an empty message.
    const Status plain = failed;
    EXPECT_EQ(plain.os_code(), 0);
    EXPECT_TRUE(plain.message().empty());
    // A default-built Status equals ok and reports success.
    EXPECT_EQ(Status(), ok);
    EXPECT_TRUE(Status().succeeded());
    EXPECT_FALSE(detailed.succeeded());
}

// A Status is no truth value and no number: `if (open(...))` or
// ASSERT_TRUE(open(...)) meant "failed" while reading as "worked".
static_assert(!std::is_convertible_v<Status, bool>);
static_assert(!std::is_constructible_v<bool, Status>);
static_assert(!std::is_convertible_v<Status, int32_t>);
// The other direction must stay implicit, so a function returning Status can still return a bare
// StatusCode.
static_assert(std::is_convertible_v<StatusCode, Status>, "return failed; still reads");

TEST(Status, ARethrownStatusKeepsItsWords) {
    const Status detailed = fail_with_detail();
    try {
        // The errno argument is 0, yet the caught exception still shows ENOENT and the message.
        // Both come from the Status passed in.
        STOWBOX_THROW(detailed, 0);
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), not_found);
        EXPECT_STREQ(e.what(), "the pack /repo/3.pck: No such file or directory");
        // Returning from the handler skips the FAIL below, so reaching FAIL means nothing came out
        // of the try.
        return;
    }
    FAIL() << "nothing was thrown";
}

TEST(Status, ExceptionWhatNamesTheObjectAndTheSystemReason) {
    struct Case {
        const char* what;
        Status status;
        std::string expected;
    };
    // The cases cover each what() format. Message and errno give "message: system text". A message
    // alone stands by itself. A bare code shows its name. Under mapped_io_error, SIGBUS is shown
    // by its signal text.
    const Case cases[] = {
        {"message and errno", Status(os_error, EACCES, "cannot open the pack /r/1.pck"),
         "cannot open the pack /r/1.pck: Permission denied"},
        {"message only", Status(failed, 0, "the catalogue /r/backup.db does not open"),
         "the catalogue /r/backup.db does not open"},
        {"code only", Status(disk_full), "disk_full"},
        {"signal of a mapped read", Status(mapped_io_error, SIGBUS), "mapped_io_error: Bus error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Exception is built directly and caught as std::exception, so the dynamic_cast below
            // must confirm it really is an Exception.
            throw Exception(c.status, STOWBOX_MODULE, __LINE__);
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
            const auto* ours = dynamic_cast<const Exception*>(&e);
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(ours->code(), c.status.code());
            EXPECT_EQ(ours->status().message(), c.status.message());
            // The file name comes from STOWBOX_MODULE and is expected as the path from the source
            // root.
            EXPECT_STREQ(ours->file(), "tests/src/status_test.cc");
        }
    }
}

TEST(Status, ThrowMacrosCarryCodeErrnoAndMessage) {
    try {
        STOWBOX_THROW(stopped, 0);
        // ADD_FAILURE does not leave the test the way FAIL does, so the second try block still
        // runs if this macro fails to throw.
        ADD_FAILURE() << "STOWBOX_THROW did not throw";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), stopped);
        // With no message and errno 0, what() is only the code's name.
        EXPECT_STREQ(e.what(), "stopped");
    }
    try {
        STOWBOX_THROW_MSG(os_error, ENOSPC, "cannot grow /r/2.pck");
        ADD_FAILURE() << "STOWBOX_THROW_MSG did not throw";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), os_error);
        EXPECT_EQ(e.os_code(), ENOSPC);
        EXPECT_EQ(e.status().message(), "cannot grow /r/2.pck");
    }
}

TEST(Status, FailureSentenceNamesWhatFailedAndWhy) {
    // The sentence is the action, ": failed: ", the status text, and then the numeric code in
    // parentheses. Here os_error is 16.
    EXPECT_EQ(failure_sentence("restoring /a", Status(os_error, EACCES, "cannot open /a/b")),
              "restoring /a: failed: cannot open /a/b: Permission denied (16)");
    // With no message, the code appears in words ("not found"), not as the identifier that what()
    // prints.
    EXPECT_EQ(failure_sentence("cleaning", Status(not_found)), "cleaning: failed: not found (14)");
}

}  // namespace
}  // namespace backup
