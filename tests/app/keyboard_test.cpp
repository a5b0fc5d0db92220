// Enter and F1 in the program's windows: a push button with the focus takes
// Enter itself, the default button takes it everywhere else, and F1 opens
// the help page in every window.
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "main_dialog_fixture.h"
#include "options/dialog_controls.h"

namespace {

namespace fs = std::filesystem;
using namespace app_testing;
using quenlay::FindControl;

// Shows the window, makes it the active one and gives `control` the focus,
// as the user's Tab or click would.
void Focus(QWidget& window, QWidget* control) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }));
  control->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), control) << control->objectName().toStdString();
}

// The key goes where the keyboard's would: to the widget with the focus.
void Press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

class KeyboardTest : public MainDialogFixture {
 protected:
  void SetUp() override { CreateWindow(); }
};

TEST_F(KeyboardTest, EnterOnAFocusedButtonPressesThatButtonNotGo) {
  // Exit ends the window, so it comes last.
  const int buttons[] = {3016, 3003, 3008, 3009, 3017, 1002, 1003, 1052, 1053, 1008, 2};
  for (int id : buttons) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      if (id == 2 && key == Qt::Key_Enter) continue;
      SCOPED_TRACE(testing::Message() << "button " << id << (key == Qt::Key_Return ? " Return" : " Enter"));
      QSignalSpy pressed(Button(id), &QAbstractButton::clicked);
      QSignalSpy go(Button(3000), &QAbstractButton::clicked);
      Focus(*dialog, Button(id));
      Press(key);
      EXPECT_EQ(pressed.count(), 1);
      EXPECT_EQ(go.count(), 0) << "GO must not run";
    }
  }
  EXPECT_FALSE(dialog->isVisible()) << "Exit took its Enter";
}

TEST_F(KeyboardTest, EnterAnywhereElseIsGoEvenAfterAButtonHadTheFocus) {
  // The edits and the list: Enter there starts GO, as in the original.
  for (int id : {3011, 3010, 3005, 3007}) {
    SCOPED_TRACE(testing::Message() << "control " << id);
    QSignalSpy exit(Button(2), &QAbstractButton::clicked);
    QSignalSpy go(Button(3000), &QAbstractButton::clicked);
    Focus(*dialog, Button(2));  // Exit takes Enter while it has the focus...
    Focus(*dialog, dialog->Control(id));  // ...and gives it back to GO when it loses it
    EXPECT_TRUE(Button(3000)->isDefault());
    Press(Qt::Key_Return);
    EXPECT_EQ(go.count(), 1);
    EXPECT_EQ(exit.count(), 0);
  }
}

TEST_F(KeyboardTest, EnterInTheSettingDialogPressesTheFocusedButtonElseOk) {
  struct Case {
    int focused;  // control id in the dialog
    bool accepted;
  };
  // Cancel, OK, a list, a check box and a radio button.
  for (const Case& c : {Case{2, false}, Case{1, true}, Case{1011, true}, Case{1014, true}, Case{1057, true}}) {
    SCOPED_TRACE(testing::Message() << "focus on " << c.focused);
    int closings = 0;
    bool accepted = !c.accepted;
    port.QueueDialog([&](QDialog& setting) {
      QSignalSpy finished(&setting, &QDialog::finished);
      Focus(setting, FindControl(&setting, c.focused));
      Press(Qt::Key_Return);
      closings = finished.count();
      accepted = setting.result() == QDialog::Accepted;
      return accepted;
    });
    Button(1008)->click();
    EXPECT_EQ(closings, 1) << "Enter closes the dialog";
    EXPECT_EQ(accepted, c.accepted);
  }
}

// F1 opens the page beside the program in the main window and in the
// dialogs it runs.
TEST_F(KeyboardTest, F1OpensHelpInEveryWindow) {
  dialog->State().programFolder = prefix.Root() + "/";
  const std::string page = prefix.Root() + "/Quenlay.html";
  { std::ofstream(page) << "<html></html>"; }

  Focus(*dialog, Button(3016));
  Press(Qt::Key_F1);
  EXPECT_EQ(port.openedDocuments, std::vector<QString>{QString::fromStdString(page)}) << "main window";

  for (int id : {1008, 1053}) {  // Setting, About
    SCOPED_TRACE(testing::Message() << "dialog of button " << id);
    port.openedDocuments.clear();
    port.QueueDialog([](QDialog& shown) {
      Focus(shown, FindControl(&shown, 1));
      Press(Qt::Key_F1);
      return false;
    });
    Button(id)->click();
    EXPECT_EQ(port.openedDocuments, std::vector<QString>{QString::fromStdString(page)});
  }
  EXPECT_TRUE(port.Messages().empty());
}

}  // namespace
