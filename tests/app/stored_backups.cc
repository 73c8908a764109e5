/*
 * Test helpers that back a folder up with a real task and then give its catalogue record a chosen
 * time text. time_ago makes that text for some seconds before now, and read_file and write_file
 * move whole files as raw bytes.
 */
#include "tests/app/stored_backups.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/repository/repository.h"
#include "src/task/backup_task.h"
#include "src/task/task_runner.h"

namespace app_test {

backup::BackupInfo StoredBackups::back_up(const std::string& path, const std::string& note,
                                          const std::string& time) {
    backup::BackupTask task(path, rtl::U8String(note), {});
    EXPECT_EQ(backup::run_and_wait(task, nullptr), backup::ok) << task.failure;
    // The run's record is deleted and added back with its id emptied and `time` in place of the
    // run's own time.
    backup::BackupInfo record = task.outcome().record;
    const backup::RepoPtr repo = backup::open_repository("", false);
    EXPECT_EQ(repo->delete_backup(record.id), backup::ok);
    record.time = rtl::U8String(time);
    record.id = {};
    EXPECT_EQ(repo->add_backup(record), backup::ok);
    return record;
}

std::string time_ago(long seconds_ago) {
    const std::time_t then = std::time(nullptr) - seconds_ago;
    std::tm local{};
    localtime_r(&then, &local);
    char text[32];
    // 32 bytes holds the 19 characters of "%Y-%m-%d %H:%M:%S", the same layout back_up's `time`
    // takes.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    // Missing parent folders are made first, so a path in a new subfolder can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace app_test
