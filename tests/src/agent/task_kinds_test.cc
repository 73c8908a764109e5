// The table of task kinds: each stored kind is built from its element as it
// was stored, and a kind the table lacks is refused by name.
#include <gtest/gtest.h>

#include "src/agent/stored_task_kinds.h"
#include "src/base/exception.h"
#include "src/task/backup_task.h"

namespace backup {
namespace {

// A task.xml element as the task list stores it.
XmlNode stored_backup() {
    XmlNode node("task");
    node.set("name", "Documents");
    node.set("interval", "fixed 3600");
    node.set("last_time", "2026-12-01 10:00:00");
    node.set("local", "/home/someone/Documents");
    return node;
}

TEST(TaskKindsTest, EachStoredKindIsBuiltAsStored) {
    const TaskKinds kinds = stored_task_kinds();
    EXPECT_EQ(kinds.kinds(), std::vector<std::string>{"task"});
    const XmlNode stored = stored_backup();
    std::unique_ptr<Task> built = kinds.build(kBackupTaskKind, stored);
    auto* backup = dynamic_cast<BackupTask*>(built.get());
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->local, "/home/someone/Documents");
    EXPECT_EQ(backup->interval, Task::Interval::every(3600));
    XmlNode saved("task");
    backup->save(saved);
    EXPECT_EQ(saved.to_text(), stored.to_text());
}

TEST(TaskKindsTest, AnUnknownKindOrABuilderThatMakesNothingIsRefusedByName) {
    TaskKinds kinds = stored_task_kinds();
    kinds.add("empty", [](const XmlNode&) { return nullptr; });
    struct Case {
        const char* kind;
        const char* says;
    } const cases[] = {
        {"clean", "unknown task kind \"clean\""},
        {"", "unknown task kind \"\""},
        {"empty", "the task kind \"empty\" built no task"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        try {
            (void)kinds.build(c.kind, stored_backup());
            ADD_FAILURE() << "built";
        } catch (const Exception& e) {
            EXPECT_EQ(e.status().code(), failed);
            EXPECT_NE(e.status().message().find(c.says), std::string::npos) << e.status().message();
        }
    }
    EXPECT_FALSE(kinds.knows("clean"));
    EXPECT_TRUE(kinds.knows("task"));
}

}  // namespace
}  // namespace backup
