// Fuzzes the settings XML reader: the input is read as a document and, as
// global.xml, repo.xml and task.xml, through the settings classes and their
// getters. A tree that was read must write out and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/config/global_settings.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/config/xml_node.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace backup;

void read_tree(std::string_view document) {
    const auto tree = XmlNode::read_string(document);
    if (!tree) return;
    // Compared as the bytes of the file: two text pieces of one element may
    // join into one UTF-8 sequence, a different wide form of the same bytes.
    const rtl::U8String text = tree->to_text();
    (void)tree->to_json();
    const auto again = XmlNode::read_string(text.view());
    if (!again || again->to_text() != text) std::abort();
}

void read_settings(const uint8_t* bytes, size_t size) {
    const std::string& folder = fuzz::scratch_dir();
    for (const char* name : {"global.xml", "repo.xml", "task.xml"})
        fuzz::write_file(folder + "/" + name, bytes, size);

    const GlobalSettings global(folder);
    (void)global.expire_months();
    (void)global.interval();
    (void)global.revised_version();

    InstallationKey key{};
    const RepoSettings repo(key, folder);
    (void)repo.repo_url();
    (void)repo.email_url();
    (void)repo.stored_clean();
    (void)repo.usb_volume();

    TaskSettings tasks(folder);
    for (XmlNode* task : tasks.tasks()) (void)task->get("name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    read_tree(std::string_view(reinterpret_cast<const char*>(bytes), size));
    read_settings(bytes, size);
    return 0;
}
