// The file search dialog: which stored names a pattern finds, the names it
// refuses, a second search while one runs, and closing during a search.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <future>
#include <set>

#include "app/layout_dialog.h"
#include "app/search_file_dialog.h"
#include "src/repository/repository.h"
#include "tests/app/app_env.h"
#include "tests/app/stored_backups.h"
#include "ui/table_box.h"

namespace {

class SearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // a.txt/y makes a folder named a.txt holding y; each file's content is its own name.
        for (const char* name : {"data.txt.bak", "a.txt/y", "Report-2024.doc", "other.md"})
            app_test::write_file(docs + "/" + name, name);
        stored.back_up(docs, "", "2020-01-01 10:00:00");
        loaded = app::load_layout_dialog(u"layouts/search_file.xml", nullptr);
        dialog = loaded.as<app::SearchFile>();
        ASSERT_TRUE(dialog);
        // Texts passed to the inform hook are collected; its second argument is ignored.
        dialog->inform = [this](const QString& text, const QString&) { messages << text; };
    }

    // Types the name into the filename field and presses Search.
    void click(const QString& name) {
        dialog->find(u"filename")->set_text(name);
        dialog->search_clicked();
    }
    bool settle() {
        return app_test::wait_until([&] { return dialog->state() == app::SearchFile::idle; });
    }
    // The found paths, relative to docs.
    std::set<std::string> found() {
        // Strips the length of docs off the front of each first-column path, so rows read as
        // /name.
        std::set<std::string> paths;
        for (int row = 0; row < dialog->table()->row_count(); ++row)
            paths.insert(dialog->table()->cell(row, 0).toStdString().substr(docs.size()));
        return paths;
    }

    app_test::RepoFixture repo;
    app_test::StoredBackups stored;
    const std::string docs = repo.scratch().file("docs");
    app::LayoutDialog loaded;
    app::SearchFile* dialog = nullptr;
    QStringList messages;
};

TEST_F(SearchTest, FindsNamesWhoseLastComponentHoldsThePattern) {
    const struct {
        const char* name;
        std::set<std::string> paths;
    } cases[] = {
        // Contained in the last component: the folder a.txt, not a.txt/y.
        {"a.txt", {"/a.txt", "/data.txt.bak"}},
        {"report*.DOC", {"/Report-2024.doc"}},  // either case, * inside a name
        {"d?ta", {"/data.txt.bak"}},
        {"t*y", {}},  // * never reaches across a separator
        {"(x)", {}},
    };
    // Only the last path component is matched; ? matches one character and parentheses are plain
    // text.
    for (const auto& c : cases) {
        click(c.name);
        ASSERT_TRUE(settle());
        EXPECT_EQ(found(), c.paths) << c.name;
        // The first row's second column is the backup time; with no hits the cell reads empty.
        EXPECT_EQ(dialog->table()->cell(0, 1), c.paths.empty() ? "" : "2020-01-01 10:00:00");
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SearchTest, RefusedNamesStartNothing) {
    click("a.txt");
    ASSERT_TRUE(settle());
    // An empty name and one with a slash are refused before any search starts, so the state never
    // leaves idle.
    for (const QString& name : {QString(), QString("a/b")}) {
        click(name);
        EXPECT_EQ(dialog->state(), app::SearchFile::idle);
    }
    EXPECT_EQ(messages,
              (QStringList{"Enter the name of the file to find first!",
                           "The name to search for cannot contain these characters:\n/ NUL"}));
    EXPECT_EQ(found(), (std::set<std::string>{"/a.txt", "/data.txt.bak"})) << "results stay";
}

TEST_F(SearchTest, EnterInTheNameFieldSearches) {
    auto* field = qobject_cast<QLineEdit*>(dialog->find(u"filename")->widget());
    ASSERT_TRUE(field);
    field->setText("other");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &enter);
    ASSERT_TRUE(settle());
    EXPECT_EQ(found(), (std::set<std::string>{"/other.md"}));
}

class HeldSearchTest : public SearchTest {
  protected:
    void SetUp() override {
        SearchTest::SetUp();
        // Each search waits at its start until the test lets it go on.
        auto gate = opened.get_future().share();
        dialog->open_repositories = [gate] {
            gate.wait();
            return backup::make_pool();
        };
    }
    void TearDown() override {
        // A promise can be set only once, hence the flag; without this a test that never released
        // would leave the worker waiting.
        if (!released) opened.set_value();
    }
    void release() {
        opened.set_value();
        released = true;
    }

    std::promise<void> opened;
    bool released = false;
};

TEST_F(HeldSearchTest, ASecondSearchRestartsWithTheNewestName) {
    click("data");
    EXPECT_EQ(dialog->state(), app::SearchFile::searching);
    click("other");
    // While the first search is held, a new name moves the state to restart instead of starting a
    // second search.
    EXPECT_EQ(dialog->state(), app::SearchFile::restart);
    click("report");
    EXPECT_EQ(dialog->state(), app::SearchFile::restart);
    release();
    ASSERT_TRUE(settle());
    EXPECT_EQ(found(), std::set<std::string>{"/Report-2024.doc"}) << "only the newest name's hits";
}

TEST_F(HeldSearchTest, ClosingWaitsForTheSearchToStop) {
    click("data");
    // can_close refuses while a search runs and moves the dialog to closing.
    EXPECT_FALSE(dialog->can_close());
    EXPECT_EQ(dialog->state(), app::SearchFile::closing);
    click("other");
    EXPECT_EQ(dialog->state(), app::SearchFile::closing) << "no search once closing";
    release();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(found().empty()) << "the stopped search showed nothing";
    EXPECT_TRUE(dialog->can_close());
}

}  // namespace
