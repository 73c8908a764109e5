// init FOLDER [--mail ADDRESS]: create (or open) a repository folder, make it
// the default, and optionally mirror it into a mailbox. Every check runs
// before anything is made, and what was made is taken back when a later
// step fails, so a refused init leaves nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/mail_setup.h"
#include "cli/paths.h"
#include "src/base/translate.h"
#include "src/config/identity_file.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/platform/durable_folder.h"
#include "src/repository/local_repo.h"
#include "src/repository/repo_folder.h"
#include "src/s3/s3_locator.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// A translated sentence with each "%s" replaced by the next of `values`.
std::string sentence(const char* english, std::initializer_list<std::string> values) {
    std::string text = backup::tr(english);
    size_t at = 0;
    for (const std::string& value : values) {
        at = text.find("%s", at);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

// What init finds where the repository is to be.
enum class FolderFound { missing, empty, repository };

std::string canonical_text(const std::string& path) {
    std::error_code ignored;
    const fs::path resolved = fs::weakly_canonical(path, ignored);
    return resolved.empty() ? path : resolved.string();
}

// A repository inside (or equal to) a backed-up folder would back itself up,
// and the folder could then no longer be backed up.
void refuse_inside_sources(const std::string& folder) {
    const std::string real_folder = canonical_text(folder);
    backup::TaskSettings tasks;
    for (const backup::XmlNode* task : tasks.tasks()) {
        const std::string source = task->get("local", "");
        if (source.empty()) continue;
        if (is_inside(folder, source) || is_inside(real_folder, canonical_text(source)))
            throw Failure(
                sentence("refusing %s: it lies inside the backup source %s, which could "
                         "then not be backed up; name a new folder (init creates it) "
                         "or an empty one outside it",
                         {folder, source}));
    }
}

bool folder_is_empty(const std::string& folder) {
    std::error_code error;
    const bool empty = fs::is_empty(folder, error);
    if (error)
        throw Failure(
            sentence("cannot read the folder %s: %s; name a new folder (init creates "
                     "it) or an empty one",
                     {folder, error.message()}));
    return empty;
}

FolderFound examine_folder(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return FolderFound::missing;
        throw Failure("cannot examine " + folder + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode))
        throw Failure(
            sentence("%s exists and is not a folder; name a new folder (init creates "
                     "it) or an empty one",
                     {folder}));
    // Packs without their catalogue are a repository too: opened again, its
    // records can be rebuilt by repair.
    if (backup::has_catalogue(folder) || backup::has_packs(folder)) return FolderFound::repository;
    if (!folder_is_empty(folder))
        throw Failure(
            sentence("%s is not empty: a repository needs a folder of its own; name a "
                     "new folder (init creates it) or an empty one",
                     {folder}));
    if (access(folder.c_str(), W_OK) != 0)
        throw Failure(
            sentence("%s is not writable; name a new folder (init creates it) or an "
                     "empty one",
                     {folder}));
    return FolderFound::empty;
}

// The outermost folder of `folder`'s chain that does not exist yet.
std::string first_missing(const std::string& folder) {
    fs::path missing = folder;
    for (fs::path up = missing.parent_path(); !up.empty() && up != missing && !fs::exists(up);
         up = up.parent_path())
        missing = up;
    return missing.string();
}

// Takes back what init made when a later step fails: the folders it created,
// or what it put into a folder that was empty.
class MadeByInit {
  public:
    MadeByInit(std::string folder, FolderFound found)
        : folder_(std::move(folder)),
          found_(found),
          outermost_(found == FolderFound::missing ? first_missing(folder_) : "") {}
    ~MadeByInit() {
        if (kept_ || found_ == FolderFound::repository) return;
        std::error_code ignored;
        if (found_ == FolderFound::missing) {
            fs::remove_all(outermost_, ignored);
            return;
        }
        for (const auto& entry : fs::directory_iterator(folder_, ignored))
            fs::remove_all(entry.path(), ignored);
    }
    MadeByInit(const MadeByInit&) = delete;
    MadeByInit& operator=(const MadeByInit&) = delete;

    void keep() { kept_ = true; }

  private:
    std::string folder_;
    FolderFound found_;
    std::string outermost_;
    bool kept_ = false;
};

void make_folder(const std::string& folder) {
    // Durable before the repository inside it is reported ready.
    if (const backup::Status s = backup::make_folders_durably(folder, 0700, 0777); s != backup::ok)
        throw Failure("cannot create the repository folder " + folder + ": " +
                      std::strerror(s.os_code()) + "; check the path and its permissions");
    // Only a folder init made itself is made private: never one it was given.
    chmod(folder.c_str(), 0700);
}

// A damaged repo.xml is never written over: init stops before it makes anything.
void refuse_damaged(const backup::RepoSettings& settings) {
    if (settings.damaged())
        throw Failure(describe_failure("reading the repository settings", settings.damage()) +
                      "; repair or move that file first");
}

// A bucket ("s3:http://HOST:PORT/BUCKET[/PREFIX]") instead of a folder.
void init_s3_repository(const std::string& locator) {
    if (!backup::parse_s3_locator(locator))
        throw UsageError("an S3 repository is named s3:http://HOST:PORT/BUCKET[/PREFIX]");
    const std::string shown = backup::masked_s3_locator(locator);
    guarded("creating the repository " + shown,
            [&] { backup::open_repository(locator, false, backup::FolderUse::create); });
    backup::RepoSettings settings;
    settings.set_repo_url(locator);
    if (const backup::Status saved = settings.save(); saved != backup::ok)
        throw Failure(describe_failure("saving the repository settings", saved));
    backup::set_default_locator(locator);
    std::printf(backup::tr("repository %s is ready and is now the default\n"), shown.c_str());
}

void say_ready(const std::string& folder) {
    std::printf(backup::tr("repository %s is ready and is now the default\n"), folder.c_str());
    std::printf(backup::tr("Its data is sealed with this installation's key, kept in %s.\n"
                           "Losing that key loses every backup: keep a copy somewhere safe with\n"
                           "    stowbox-cli identity export FILE\n"),
                backup::identity_path().c_str());
}

// `mail`: the mailbox that mirrors the new repository, if any.
void create_repository(const std::string& given, const std::optional<MailSetup>& mail) {
    const std::string folder = backup::folder_of_locator(backup::file_locator(given));
    const FolderFound found = examine_folder(folder);
    refuse_inside_sources(folder);
    backup::RepoSettings settings;
    refuse_damaged(settings);
    // The mailbox login is the check most likely to fail: it comes before the folder.
    const std::string mail_locator = mail ? open_mail_mirror(*mail) : std::string();

    const bool catalogue_lost = found == FolderFound::repository && !backup::has_catalogue(folder);
    MadeByInit made(folder, found);
    if (found == FolderFound::missing) make_folder(folder);
    const std::string locator = backup::file_locator(folder);
    guarded("creating the repository in " + folder,
            [&] { backup::open_repository(locator, false, backup::FolderUse::create); });
    settings.set_repo_url(locator);
    if (!mail_locator.empty()) settings.set_email_url(mail_locator);
    if (const backup::Status saved = settings.save(); saved != backup::ok)
        throw Failure(describe_failure("saving the repository settings", saved) +
                      "; check that its folder is writable");
    made.keep();
    backup::set_default_locator(locator);
    say_ready(folder);
    if (catalogue_lost)
        std::printf("%s\n",
                    backup::tr("its catalogue was missing: 'stowbox-cli repair' rebuilds the "
                               "records of the backups its packs hold"));
    if (!mail_locator.empty()) say_mail_mirror(mail_locator);
}

}  // namespace

void init_repository(const std::string& given) {
    create_repository(given, std::nullopt);
}

int run_init(Args& args) {
    const std::optional<std::string> mail = args.take_option("--mail");
    const std::optional<std::string> password_file = args.take_option("--password-file");
    const std::string named = args.take("FOLDER");
    args.finish();
    if (backup::is_s3_locator(named)) {
        if (mail) throw UsageError("--mail goes with a repository folder");
        init_s3_repository(named);
        return 0;
    }
    const std::string given = absolute_path(named);
    if (password_file && !mail) throw UsageError("--password-file goes with --mail");
    if (mail) check_mail_address(*mail);
    create_repository(
        given, mail ? std::optional<MailSetup>(MailSetup{*mail, password_file}) : std::nullopt);
    return 0;
}

}  // namespace cli
