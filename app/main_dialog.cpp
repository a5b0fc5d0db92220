/*
 * Builds the main window around the designer form's client area, with a menu bar above it, and
 * creates its own port, job phases and codec environment for any the caller leaves out. Controls
 * and menu commands lead to handlers that mostly hand the shared state_ to free functions
 * (StartMovieJob, ValidateOutputField, CleanUpJob, StartProgram) together with port_, phases_ and
 * codecs_. The window is also the port's JobDisplay: it is attached in the constructor and
 * detached in the destructor. Construction ends with OnInitDialog, whose result Initialized()
 * reports. Closing runs CleanUpJob in OnCancel and again in the destructor.
 */
#include "app/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/about_dialog.h"
#include "app/codec_environment.h"
#include "app/job_phases.h"
#include "app/movie_job.h"
#include "app/program_start.h"
#include "app/qt_window_port.h"
#include "codecs/system_codec_environment.h"
#include "composition/composition_driver.h"
#include "encoding/movie_job_phases.h"
#include "inputs/music_choice.h"
#include "inputs/output_path.h"
#include "inputs/path_text.h"
#include "inputs/photo_list.h"
#include "options/dialog_controls.h"
#include "options/settings_dialog.h"
#include "platform/system/files.h"
#include "ui_main_dialog.h"

namespace quenlay {

// The client widget hosts the generated form and the menu bar sits above it; both are parented to
// the dialog, so Qt deletes them with it.
struct MainDialog::Form : Ui::MainDialogClient {
  QWidget* client = nullptr;
  QMenuBar* menuBar = nullptr;
};

namespace {

// Each menu action stores its command id in the "commandId" property, which is how MenuCommand
// finds it.
constexpr int kCommandExit = 40006;
constexpr int kCommandContextHelp = 32772;
constexpr int kCommandAbout = 32771;

// Joined to the program folder in ShowHelp.
constexpr char kHelpFile[] = "Quenlay.html";

// Gathers the four bundled sizes into one icon so the window system can pick the one it needs.
QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 256}) icon.addFile(QStringLiteral(":/quenlay/quenlay-%1.png").arg(size));
  return icon;
}

}  // namespace

// Every service is null here, so the window creates and owns each one.
MainDialog::MainDialog() : MainDialog(Services{}) {}

MainDialog::MainDialog(const Services& services, QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Form>()) {
  if (services.port == nullptr) ownPort_ = std::make_unique<QtWindowPort>(this);
  if (services.phases == nullptr)
    ownPhases_ = std::make_unique<MovieJobPhases>(
        [](ProgramState& state, WindowPort& port) { return quenlay::ComposeIntermediateMovie(state, port); });
  if (services.codecs == nullptr) ownCodecs_ = std::make_unique<SystemCodecEnvironment>();
  // After these lines port_, phases_ and codecs_ each point to the given service or to the owned
  // one, so later code dereferences them without checks.
  port_ = services.port != nullptr ? services.port : ownPort_.get();
  phases_ = services.phases != nullptr ? services.phases : ownPhases_.get();
  codecs_ = services.codecs != nullptr ? services.codecs : ownCodecs_.get();

  // The template gives the client area; the menu sits above it.
  form_->client = new QWidget(this);
  // setupUi fills the client widget, not the dialog, so the designed size is fixed before the menu
  // bar adds its height. SetFixedSize then makes the dialog exactly menu plus client.
  form_->setupUi(form_->client);
  form_->client->setFixedSize(form_->client->size());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  CreateMenu();
  layout->setMenuBar(form_->menuBar);
  layout->addWidget(form_->client);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  photos_ = std::make_unique<PhotoList>(
      PhotoList::Controls{form_->photoListView, form_->photosFolderEdit, form_->photoCountLabel, form_->removeButton},
      state_.photoPaths);
  ConnectControls();
  // The display is attached before OnInitDialog runs the start-up through the port.
  port_->AttachDisplay(this);
  // When this is false the window is built but must not be run; callers check Initialized().
  initialized_ = OnInitDialog();
}

MainDialog::~MainDialog() {
  // Window destruction, after the dialog has ended: the second way out.
  state_.stopRequested = 1;
  // This is the second run after OnCancel's; CleanUpJob is harmless when repeated.
  CleanUpJob();
  // Detached last, because the clean-up above still works through the port.
  port_->AttachDisplay(nullptr);
}

void MainDialog::CreateMenu() {
  form_->menuBar = new QMenuBar(this);
  // Records each command action in commands_ together with its id.
  auto addCommand = [this](QMenu* menu, const QString& text, int id) {
    QAction* action = menu->addAction(text);
    action->setProperty("commandId", id);
    commands_.push_back(action);
    return action;
  };
  QMenu* file = form_->menuBar->addMenu(QStringLiteral("&File"));
  QAction* exit = addCommand(file, QStringLiteral("E&xit\tAlt+F4"), kCommandExit);
  connect(exit, &QAction::triggered, this, &MainDialog::OnMenuExit);

  QMenu* help = form_->menuBar->addMenu(QStringLiteral("&Help"));
  QAction* contextHelp = addCommand(help, QStringLiteral("&Context Help\tF1"), kCommandContextHelp);
  // F1 is the application's help command; the menu item opens the same page.
  contextHelp->setShortcut(QKeySequence(Qt::Key_F1));
  contextHelp->setShortcutContext(Qt::WindowShortcut);
  // Adding the action to the dialog makes F1 work while the menu is closed, and WindowShortcut
  // keeps it to this window.
  addAction(contextHelp);
  connect(contextHelp, &QAction::triggered, this, [this] { ShowHelp(nullptr); });
  QAction* about = addCommand(help, QStringLiteral("&About"), kCommandAbout);
  connect(about, &QAction::triggered, this, &MainDialog::ShowAbout);
}

void MainDialog::ConnectControls() {
  Form& f = *form_;
  connect(f.musicBrowseButton, &QPushButton::clicked, this, &MainDialog::OnBrowseMusic);
  connect(f.photosBrowseButton, &QPushButton::clicked, this, &MainDialog::OnBrowsePhotos);
  connect(f.goButton, &QPushButton::clicked, this, &MainDialog::OnGo);
  connect(f.removeButton, &QPushButton::clicked, this, [this] { photos_->RemoveSelected(); });
  connect(f.removeAllButton, &QPushButton::clicked, this, [this] { photos_->RemoveAll(); });
  connect(f.upButton, &QPushButton::clicked, this, [this] { photos_->MoveUp(); });
  connect(f.downButton, &QPushButton::clicked, this, [this] { photos_->MoveDown(); });
  connect(f.outputBrowseButton, &QPushButton::clicked, this, &MainDialog::OnBrowseOutput);
  connect(f.helpButton, &QPushButton::clicked, this, [this] { ShowHelp(this); });
  connect(f.aboutButton, &QPushButton::clicked, this, &MainDialog::ShowAbout);
  connect(f.settingButton, &QPushButton::clicked, this, &MainDialog::OnSetting);
  connect(f.exitButton, &QPushButton::clicked, this, &MainDialog::OnCancel);
  // The filter sees the music field lose focus, so typed text reaches the music list through
  // eventFilter.
  f.musicEdit->installEventFilter(this);
}

// The search starts at the client widget, so menu actions are never found here; MenuCommand covers
// those.
QWidget* MainDialog::Control(int id) const { return FindControl(form_->client, id); }

// Linear search; returns null when no action carries the id.
QAction* MainDialog::MenuCommand(int id) const {
  for (QAction* action : commands_) {
    if (action->property("commandId").toInt() == id) return action;
  }
  return nullptr;
}

bool MainDialog::OnInitDialog() {
  setWindowTitle(caption_);
  raise();
  activateWindow();
  SetDialogLook(*this);

  StartUpHooks hooks;
  // The window system gives the window no system menu of its own to extend,
  // so the "About" entry lives in the Help menu and on the "!" button only.
  hooks.foldersFound = [this] {
    setWindowIcon(ApplicationIcon());
    form_->progressBar->setRange(0, 100);
    photos_->SetUpColumns();
  };
  // Brings the window forward just before the XviD check, which may ask the user something.
  hooks.beforeCodecCheck = [this] {
    raise();
    activateWindow();
  };
  // A refused prefix or an empty system folder returns before foldersFound runs, so the icon, bar
  // range and columns stay unset.
  if (!StartProgram(state_, *codecs_, *port_, hooks)) return false;

  // The first control in tab order starts with the focus. Left to itself,
  // Qt would hand it to the default button (GO) when the first control is
  // another push button.
  form_->musicBrowseButton->setFocus();
  return true;
}

// ---- Job state and GO ----

void MainDialog::ShowIdleState(bool idle) {
  Form& f = *form_;
  f.goButton->setEnabled(idle);
  f.goButton->setText(idle ? QStringLiteral("GO") : QStringLiteral("Processing"));
  f.statusLabel->setText(idle ? QString()
                              : QStringLiteral("The process will take a longer time, please wait patiently."));
  // Editing and browse controls follow the idle flag, so inputs can't change during a job; Exit,
  // Help and About stay enabled.
  for (QWidget* control : {static_cast<QWidget*>(f.removeButton), static_cast<QWidget*>(f.removeAllButton),
                           static_cast<QWidget*>(f.upButton), static_cast<QWidget*>(f.downButton),
                           static_cast<QWidget*>(f.settingButton), static_cast<QWidget*>(f.photosBrowseButton),
                           static_cast<QWidget*>(f.musicBrowseButton), static_cast<QWidget*>(f.outputBrowseButton)}) {
    control->setEnabled(idle);
  }
  if (idle) {
    // Going back to idle empties the bar, as JobDisplay requires.
    f.progressBar->setValue(0);
  } else {
    // Qt gives no focus to a disabled button; the window keeps it then.
    f.goButton->setFocus();
  }
}

// Per QProgressBar, a position outside 0..100 leaves the bar unchanged.
void MainDialog::SetProgressPosition(int position) { form_->progressBar->setValue(position); }

int MainDialog::ProgressPosition() const { return form_->progressBar->value(); }

void MainDialog::SetIdleState(bool idle) { quenlay::SetIdleState(state_, *port_, idle); }

void MainDialog::OnGo() {
  if (state_.jobActive) return;  // a job runs already
  // If neither Browse nor leaving the field chose music, the field's text is taken now when it
  // names an existing file. Otherwise the list stays empty and CheckJobInputs reports it.
  if (state_.musicPaths.empty()) {
    const QString text = form_->musicEdit->text();
    if (NamesExistingFile(text)) state_.musicPaths.push_back(PathBytes(text));
  }
  // The output is checked before the inputs, so a bad output path is reported even when music or
  // photos are missing.
  if (!ValidateOutputPath()) return;
  StartMovieJob(state_, *port_, *phases_);
}

// ---- Inputs ----

void MainDialog::OnBrowsePhotos() {
  const QString folder = port_->BrowseForFolder();
  photos_->AddFolder(PathBytes(folder));
}

void MainDialog::OnBrowseMusic() {
  const QString file = port_->ChooseOpenFile(MusicFileFilter());
  // A cancelled chooser leaves both the field and the music list as they were.
  if (file.isEmpty()) return;
  form_->musicEdit->setText(file);
  SetChosenMusic(file, state_.musicPaths);
}

void MainDialog::OnMusicFieldLeft() { TakeMusicFieldText(form_->musicEdit->text(), state_.musicPaths); }

void MainDialog::OnBrowseOutput() {
  const QString folder = port_->BrowseForFolder();
  if (folder.isEmpty()) return;
  // Only proposes a path built from the folder and the state's output extension; the real check
  // waits for GO.
  form_->outputEdit->setText(
      OutputFieldForFolder(folder, QString::fromStdString(state_.outputExtension)));
}

bool MainDialog::ValidateOutputPath() {
  QString text = form_->outputEdit->text();
  // ValidateOutputField normalises the text in place and calls this lambda before any message, so
  // the field shows the normalised path even when the check fails.
  const OutputPathCheck check = ValidateOutputField(state_, *port_, text, [this](const QString& normalised) {
    if (normalised != form_->outputEdit->text()) form_->outputEdit->setText(normalised);
  });
  // Only a missing output directory sends the focus back to the field.
  if (check == OutputPathCheck::kNoOutputDirectory) form_->outputEdit->setFocus();
  return check == OutputPathCheck::kValid;
}

// ---- Options ----

void MainDialog::OnSetting() {
  SettingsDialog dialog(this);
  AddHelpKey(dialog);
  dialog.LoadOptions(state_.options);
  // On Cancel state_.options stay untouched; only an accepted dialog stores and applies them.
  if (!port_->RunDialog(dialog)) return;
  dialog.StoreOptions(state_.options);
  ApplySettings();
}

void MainDialog::ApplySettings() { quenlay::ApplySettings(state_.options); }

// ---- About and help ----

void MainDialog::ShowAbout() {
  // Run modally through the port; the result isn't used.
  AboutDialog dialog(this);
  AddHelpKey(dialog);
  port_->RunDialog(dialog);
}

void MainDialog::AddHelpKey(QDialog& dialog) {
  // F1 is the application's help command in every window of the program.
  auto* help = new QAction(&dialog);
  help->setShortcut(QKeySequence(Qt::Key_F1));
  help->setShortcutContext(Qt::WindowShortcut);
  dialog.addAction(help);
  // The action is owned by the dialog, so this connection lasts no longer than the dialog it
  // captures by reference.
  connect(help, &QAction::triggered, this, [this, &dialog] { ShowHelp(&dialog); });
}

void MainDialog::ShowHelp(QWidget*) {
  // The help page stands beside the program; the desktop's viewer shows it
  // in its own window, so the owner does not matter here. Where it cannot be
  // shown, the user is told where the page is, to open it by other means.
  const std::string page = platform::JoinPath(state_.programFolder, kHelpFile);
  const QString pageText = QFile::decodeName(QByteArray::fromStdString(page));
  // A missing file and a failed open get different messages; both name the full path.
  if (!platform::IsRegularFile(page)) {
    ShowAppMessage(*port_, QStringLiteral("The help page \"%1\" can't be found.").arg(pageText));
  } else if (!port_->OpenDocument(pageText)) {
    ShowAppMessage(*port_, QStringLiteral("The help page can't be opened. Please open \"%1\" in a web browser.")
                               .arg(pageText));
  }
}

// ---- Close ----

void MainDialog::reject() { OnCancel(); }

void MainDialog::OnCancel() {
  // During a job, any answer but OK keeps the window open and resets stopRequested to 0.
  if (state_.jobActive &&
      port_->ShowMessage(QStringLiteral("Movie creating... Are you sure you want exit it?"), QStringLiteral("Warning"),
                         MessageButtons::kOkCancel, MessageIcon::kWarning) != Answer::kOk) {
    state_.stopRequested = 0;
    return;
  }
  // With no job, or after OK, the flag is set, the clean-up runs, and QDialog::reject ends the
  // dialog.
  state_.stopRequested = 1;
  CleanUpJob();
  QDialog::reject();
}

void MainDialog::OnMenuExit() {
  // Queued, so the menu's triggered signal returns before the close question and the clean-up run.
  QMetaObject::invokeMethod(this, &MainDialog::OnCancel, Qt::QueuedConnection);
}

void MainDialog::CleanUpJob() {
  // The wait cursor needs a widget application; under a plain QCoreApplication the clean-up runs
  // without it.
  const bool showCursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (showCursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  quenlay::CleanUpJob(state_, *port_, *phases_, *codecs_);
  if (showCursor) QGuiApplication::restoreOverrideCursor();
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the music field takes its text; the event is still passed on, never consumed.
  if (watched == form_->musicEdit && event->type() == QEvent::FocusOut) OnMusicFieldLeft();
  return QDialog::eventFilter(watched, event);
}

}  // namespace quenlay
