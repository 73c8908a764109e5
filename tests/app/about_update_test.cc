// The about box's content and the update offer: the dialog shows both
// versions and the change log, and the user's answer reaches the update task.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>
#include <thread>

#include "app/about_box.h"
#include "app/update_offer_window.h"
#include "tests/app/app_env.h"
#include "ui/image.h"

namespace {

using Answer = backup::UpdateOffer::Answer;

// The about box loaded for "1.4.2" must carry its title, show that version in its "version" box,
// and hold a 96 by 96 picture somewhere in its tree.
TEST(AboutBox, ShowsTheVersionAndThePicture) {
    app_test::application();
    const app::LayoutDialog loaded = app::load_about_box(nullptr, "1.4.2");
    ASSERT_TRUE(loaded);
    ui::Dialog* about = loaded.dialog.get();
    EXPECT_EQ(about->text(), "About Stowbox");
    ASSERT_TRUE(about->find(u"version"));
    EXPECT_EQ(about->find(u"version")->text(), "Stowbox 1.4.2");
    const ui::Image* picture = nullptr;
    // A std::function lets the lambda call itself to walk every child box depth first; the last
    // Image seen is kept.
    std::function<void(ui::Box&)> look = [&](ui::Box& box) {
        if (auto* image = dynamic_cast<ui::Image*>(&box)) picture = image;
        box.for_each_child(look);
    };
    look(*about);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->picture().size(), QSize(96, 96));
}

TEST(AboutBox, ChineseTextsAreTheLayoutsOwn) {
    app_test::application();
    QTranslator chinese;
    ASSERT_TRUE(chinese.load(QLocale(QLocale::Chinese, QLocale::China), "stowbox", "_", ":/i18n"));
    // The translator is installed only for the load and removed right after, so the texts checked
    // are the ones the layout took at load time.
    QCoreApplication::installTranslator(&chinese);
    const app::LayoutDialog loaded = app::load_about_box(nullptr, "2.0.0");
    QCoreApplication::removeTranslator(&chinese);
    ASSERT_TRUE(loaded);
    ui::Dialog* about = loaded.dialog.get();
    EXPECT_EQ(about->text(), "关于 Stowbox");
    EXPECT_EQ(about->find(u"version")->text(), "Stowbox 2.0.0");
}

class UpdateOfferTest : public ::testing::Test {
  protected:
    // Offers `descriptor` from a worker thread, as the update task does, lets
    // `act` answer the dialog on the GUI thread, and returns the answer the
    // worker got.
    template <class Act>
    Answer offer_and(const backup::UpdateDescriptor& descriptor, Act act) {
        // cannot_show is the default that the worker overwrites. answered is atomic because the
        // worker sets it while the test thread polls it.
        Answer answer = Answer::cannot_show;
        std::atomic<bool> answered{false};
        // WhenReady polls on a 5 ms timer of the GUI thread until the offer has a dialog open,
        // then runs act on it once, while the worker thread blocks inside offer_update.
        const app_test::WhenReady answer_dialog([&] { return offer.open_dialog() != nullptr; },
                                                [&] { act(*offer.open_dialog()); });
        std::thread worker([&] {
            answer = offer.offer_update(descriptor);
            answered = true;
        });
        EXPECT_TRUE(app_test::wait_until([&] { return answered.load(); }));
        // Joining before reading answer orders the worker's write before the return.
        worker.join();
        return answer;
    }

    QApplication& application = app_test::application();
    app::UpdateOfferWindow offer{"1.0.0"};
    QWidget window;
    const backup::UpdateDescriptor descriptor{"1.1.0", "http://u/setup.bin", "00",
                                              "Faster restores\nFixes"};
};

TEST_F(UpdateOfferTest, TheDialogShowsBothVersionsAndTheChangeLog) {
    offer.set_window(&window);
    const Answer answer = offer_and(descriptor, [](app::UpdateDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Update Stowbox");
        EXPECT_EQ(dialog.own_version()->text(), "1.0.0");
        EXPECT_EQ(dialog.offered_version()->text(), "1.1.0");
        EXPECT_EQ(dialog.change_log()->toPlainText(), "Faster restores\nFixes");
        EXPECT_TRUE(dialog.change_log()->isReadOnly());
        dialog.update_button()->click();
    });
    EXPECT_EQ(answer, Answer::accepted);
}

TEST_F(UpdateOfferTest, EveryWayOfAnsweringReachesTheTask) {
    offer.set_window(&window);
    // Each case names how the dialog is answered, the action taken on the GUI thread, and the
    // answer the worker must get.
    const struct {
        const char* how;
        std::function<void(app::UpdateDialog&)> act;
        Answer expected;
    } cases[] = {
        {"update", [](app::UpdateDialog& d) { d.update_button()->click(); }, Answer::accepted},
        {"later", [](app::UpdateDialog& d) { d.later_button()->click(); }, Answer::declined},
        {"close box", [](app::UpdateDialog& d) { d.close(); }, Answer::declined},
        {"program exits", [&](app::UpdateDialog&) { offer.set_window(nullptr); },
         Answer::cannot_show},
    };
    for (const auto& c : cases) {
        // The window is set again before every case because the "program exits" case clears it.
        offer.set_window(&window);
        EXPECT_EQ(offer_and(descriptor, c.act), c.expected) << c.how;
    }
}

// A cleared change log must leave the field empty and still let the user answer with later.
TEST_F(UpdateOfferTest, AnEmptyChangeLogShowsAnEmptyField) {
    offer.set_window(&window);
    backup::UpdateDescriptor bare = descriptor;
    bare.change_log.clear();
    const Answer answer = offer_and(bare, [](app::UpdateDialog& dialog) {
        EXPECT_TRUE(dialog.change_log()->toPlainText().isEmpty());
        dialog.later_button()->click();
    });
    EXPECT_EQ(answer, Answer::declined);
}

TEST_F(UpdateOfferTest, WithoutAWindowItCannotBeShown) {
    bool shown = false;
    // With no window set no dialog opens, so act never runs and the worker gets cannot_show.
    EXPECT_EQ(offer_and(descriptor, [&](app::UpdateDialog&) { shown = true; }),
              Answer::cannot_show);
    EXPECT_FALSE(shown);
}

}  // namespace
