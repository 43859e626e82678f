#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "app/Mainfrm.h"
#include "capture/CameraSource.h"
#include "mail/AlertMail.h"
#include "mail/SmtpClient.h"
#include "platform/MessageBox.h"
#include "app/Option.h"
#include "settings/Vardocamdef.h"
#include "settings/ZBRegIni.h"
#include "support/LoopbackPort.h"
#include "support/MonitorFakes.h"
#include "support/Pop3Peer.h"
#include "support/SmtpPeer.h"
#include "QtTestApp.h"
#include "support/TempDir.h"

namespace {
constexpr int kTestReplyTimeoutMs = 1500;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

struct Shown {
  bool error;
  std::string text;
  bool cursorRestored;
};

class RecordingPresenter : public IMessagePresenter {
public:
  void ShowError(const std::string&, const std::string& text) override { Add(true, text); }
  void ShowInfo(const std::string&, const std::string& text) override { Add(false, text); }
  std::vector<Shown> shown;

private:
  void Add(bool error, const std::string& text) {
    shown.push_back({error, text, QApplication::overrideCursor() == nullptr});
  }
};

// The dialog with the camera replaced by a recorder.
class CameraRecordingForm : public TOptionForm {
public:
  using TOptionForm::TOptionForm;
  bool openResult = false;
  std::vector<std::string> calls;
  std::string urlSeen;
  bool waitCursorSeen = false;

protected:
  bool OpenTestCamera(int32_t cameraNumber, const std::string& url) override {
    calls.push_back("open " + std::to_string(cameraNumber));
    urlSeen = url;
    waitCursorSeen = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    return openResult;
  }
  void CloseTestCamera() override { calls.push_back("close"); }
};

class OptionFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    LoadSettings();
    InstallMessagePresenter(&presenter);
    form = std::make_unique<CameraRecordingForm>();
  }
  void TearDown() override {
    form.reset();
    owner_.reset();
    InstallMessagePresenter(nullptr);
    SetMailReplyTimeoutMs(kSmtpTimeoutMs);
    unsetenv("XDG_CONFIG_HOME");
    AppSettings = typVardocam();
  }

  // Shows the dialog as the main window does, without its modal loop.
  void Open() {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  QLineEdit* Edit(const char* name) { return form->findChild<QLineEdit*>(name); }
  QCheckBox* FitToWindow() { return qobject_cast<QCheckBox*>(form->ExtensionControl("FIT_TO_WINDOW")); }
  // What an empty number box of the extension tab stores: the default.
  static int32_t Fallback(const char* setting) { return FindExtensionSetting(setting)->field.defaultNumber; }
  void Retype(QLineEdit* edit, const char* text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    Type(edit, text);
  }
  // Types each character as a key of its own, whatever the keyboard.
  void Type(QLineEdit* edit, const char* text) {
    for (QChar c : U(text)) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(edit, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(edit, &release);
    }
  }
  void Paste(QLineEdit* edit, const char* text) {
    QApplication::clipboard()->setText(U(text));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  }
  bool SettingsFileExists() { return std::filesystem::exists(config_.File("Korvane/Vardocam.reg")); }
  typVardocam StoredSettings() {
    typVardocam stored;
    ZBRegIni store;
    LoadSettingsFrom(store, stored);
    return stored;
  }
  std::vector<std::string> Texts(bool error) {
    std::vector<std::string> texts;
    for (const Shown& s : presenter.shown)
      if (s.error == error) texts.push_back(s.text);
    return texts;
  }

  TempDir config_;
  RecordingPresenter presenter;
  std::unique_ptr<QWidget> owner_;  // a stand-in main window
  std::unique_ptr<CameraRecordingForm> form;
};

// ---- What the user sees ----

TEST_F(OptionFormTest, CaptionSizeTabsControlsAndTexts) {
  owner_ = std::make_unique<QWidget>();
  QWidget& mainWindow = *owner_;
  mainWindow.setGeometry(120, 60, 560, 480);  // inside the offscreen 800 x 600
  mainWindow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
  form = std::make_unique<CameraRecordingForm>(&mainWindow);
  Open();
  EXPECT_EQ(form->windowTitle(), U("設定"));
  EXPECT_EQ(form->size(), QSize(kOptionClientWidth, kOptionClientHeight));
  EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_LE((form->geometry().center() - mainWindow.geometry().center()).manhattanLength(), 4);
  EXPECT_EQ(form->Panel1->height(), kOptionButtonPanelHeight);

  auto* tabs = form->findChild<QTabWidget*>("PageControl1");
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), U("基本設定"));
  EXPECT_EQ(tabs->tabText(1), U("メール設定"));
  EXPECT_EQ(tabs->tabText(2), U("受信(調査要求)メール設定"));
  EXPECT_EQ(tabs->tabText(3), U("拡張設定"));

  // Every control by its name, on its tab, with its limit and echo.
  const std::map<std::string, std::pair<int, int>> edits = {
      {"CameraNumberEdit", {0, 2}},       {"CheckIntervalEdit", {0, 3}},
      {"StartMoveObjectEdit", {0, 4}},    {"BinEdit", {0, 3}},
      {"MoveEdit", {0, 3}},               {"CameraUrlEdit", {0, kCameraUrlMaxLength}},
      {"HostNameEdit", {1, 255}},         {"PortNumberEdit", {1, 5}},
      {"UserNameEdit", {1, 32767}},       {"PassWordEdit", {1, 32}},
      {"FromNameEdit", {1, 32767}},       {"FromMailAddressEdit", {1, 255}},
      {"ToMailAddressEdit", {1, 255}},    {"RHostNameEdit", {2, 255}},
      {"RPortNumberEdit", {2, 5}},        {"RUserNameEdit", {2, 32767}},
      {"RPassWordEdit", {2, 32}}};
  for (const auto& [name, tabAndLimit] : edits) {
    QLineEdit* edit = Edit(name.c_str());
    ASSERT_NE(edit, nullptr) << name;
    EXPECT_TRUE(tabs->widget(tabAndLimit.first)->isAncestorOf(edit)) << name;
    EXPECT_EQ(edit->maxLength(), tabAndLimit.second) << name;
    const bool password = name == "PassWordEdit" || name == "RPassWordEdit";
    EXPECT_EQ(edit->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal) << name;
  }

  const std::map<std::string, const char*> boxes = {
      {"StartCBox", "ソフト起動時に自動的に監視を開始する"},
      {"UseSoundCBox", "異常動体検出時に音を鳴らす"},
      {"UseMailCBox", "異常動体検出時にメールを出す"},
      {"IsCheckCBox", "(調査要求)メール受信時、現在の映像付きメールを出す"},
      {"OotsuCBox", "大津氏の二値化法による、自動しきい値の決定"}};
  for (const auto& [name, text] : boxes) {
    auto* box = form->findChild<QCheckBox*>(QString::fromStdString(name));
    ASSERT_NE(box, nullptr) << name;
    EXPECT_EQ(box->text(), U(text));
  }
  const std::map<std::string, const char*> buttons = {
      {"CameraTestBtn", "テスト"},        {"SMTPConnectTestBtn", "SMTP接続テスト"},
      {"Pop3ConnectTestBtn", "POP3接続テスト"}, {"SettiongBtn", "設定"},
      {"CancelBtn", "キャンセル"},         {"EventDirBtn", "参照..."}};
  for (const auto& [name, text] : buttons) {
    auto* button = form->findChild<QPushButton*>(QString::fromStdString(name));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->text(), U(text));
  }
  // Tab walks the first tab in the table's order.
  std::vector<std::string> order;
  QWidget* w = form->CameraNumberEdit;
  do {
    if (w->focusPolicy() & Qt::TabFocus && form->BasicSheet->isAncestorOf(w))
      order.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w != form->CameraNumberEdit);
  EXPECT_EQ(order, (std::vector<std::string>{
                       "CameraNumberEdit", "CameraTestBtn", "CameraUrlEdit", "StartCBox", "UseSoundCBox",
                       "UseMailCBox", "IsCheckCBox", "CheckIntervalEdit", "StartMoveObjectEdit", "OotsuCBox",
                       "BinEdit", "MoveEdit"}));
  EXPECT_FALSE(form->SMTPConnectTestBtn->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(form->Pop3ConnectTestBtn->focusPolicy() & Qt::TabFocus);

  auto* combo = form->findChild<QComboBox*>("ConnectDefanceModeCBox");
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), U("なし"));
  EXPECT_EQ(combo->itemText(1), U("TLS接続"));
  EXPECT_EQ(combo->itemText(2), U("SSL接続"));

  QStringList titles;
  for (auto* group : form->findChildren<QGroupBox*>()) titles << group->title();
  for (const char* title : {" SMTPサーバ設定 ", " ログイン認証設定 ", " 差出人(From)情報 ", " 宛先(To)情報 ",
                            " POP3サーバ設定 "})
    EXPECT_TRUE(titles.contains(U(title))) << title;
  EXPECT_EQ(titles.count(U(" ログイン認証設定 ")), 2);

  QStringList labels;
  for (auto* label : form->findChildren<QLabel*>()) labels << label->text();
  for (const char* text :
       {"カメラ番号", "※カメラ１台接続時は「0」、複数接続時は「0～台数-1」の間で設定",
        "(調査要求)メールチェック間隔", "分", "監視開始後", "秒後から、異常動体検出処理を始める",
        "二値化しきい値", "※大津氏の二値化法を用いないとき利用します",
        "※「0～255」の間で設定。小さいほど敏感になります。", "動体検出しきい値",
        "※「0～100」の間で設定。小さいほど敏感になります。", "サーバ名", "ポート番号", "接続の保護",
        "ユーザ名", "パスワード", "名前", "メールアドレス",
        "※もし名前が全角(漢字など)の時に送信出来ないときは、",
        "名前をアルファベット等の半角文字にするか空白にして動作確認してください。"})
    EXPECT_TRUE(labels.contains(U(text))) << text;
}

// ---- Loading, storing, cancelling ----

TEST_F(OptionFormTest, CancelAndEscStoreNothingAndReopeningShowsTheSettings) {
  AppSettings.MAIL_HOSTNAME = "smtp.mail.test";
  AppSettings.MOVEBORDER = 7;
  AppSettings.USESOUND = true;
  AppSettings.MAIL_R_PASSWORD = "pop secret";
  const typVardocam before = AppSettings;
  Open();
  EXPECT_EQ(Edit("HostNameEdit")->text(), U("smtp.mail.test"));
  EXPECT_EQ(Edit("RPassWordEdit")->text(), U("pop secret"));

  Retype(Edit("HostNameEdit"), "other.test");
  Retype(Edit("MoveEdit"), "55");
  Retype(Edit("CameraUrlEdit"), "rtsp://127.0.0.1/cam");
  form->UseSoundCBox->setChecked(false);
  form->PageControl1->setCurrentIndex(2);
  QTest::mouseClick(form->CancelBtn, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_EQ(AppSettings.MAIL_HOSTNAME, before.MAIL_HOSTNAME);
  EXPECT_EQ(AppSettings.MOVEBORDER, 7);
  EXPECT_TRUE(AppSettings.USESOUND);
  EXPECT_TRUE(AppSettings.CAMERA_URL.empty());
  EXPECT_FALSE(SettingsFileExists());

  Open();
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
  EXPECT_EQ(Edit("HostNameEdit")->text(), U("smtp.mail.test"));
  EXPECT_EQ(Edit("MoveEdit")->text(), U("7"));
  EXPECT_TRUE(Edit("CameraUrlEdit")->text().isEmpty());
  EXPECT_TRUE(form->UseSoundCBox->isChecked());

  Retype(Edit("MoveEdit"), "1");
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(AppSettings.MOVEBORDER, 7);
  EXPECT_FALSE(SettingsFileExists());
  EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(OptionFormTest, ConfirmStoresFallbacksTrimmedTextsAndSaves) {
  AppSettings.MAIL_CONNECT_TYPE = 1;
  Open();
  Retype(Edit("BinEdit"), "");
  Retype(Edit("MoveEdit"), "");
  Retype(Edit("PortNumberEdit"), "587a");
  Retype(Edit("RPortNumberEdit"), "");
  Retype(Edit("CheckIntervalEdit"), "0");
  Retype(Edit("StartMoveObjectEdit"), "");
  Retype(Edit("CameraNumberEdit"), "3");
  Retype(Edit("HostNameEdit"), "  smtp.mail.test\t");
  Retype(Edit("PassWordEdit"), " pass word ");
  Retype(Edit("RPassWordEdit"), "other");
  Retype(Edit("ToMailAddressEdit"), " to@mail.test ");
  Retype(Edit("CameraUrlEdit"), " http://127.0.0.1:8080/cam ");
  form->IsCheckCBox->setChecked(true);
  form->OotsuCBox->setChecked(false);
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);

  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(AppSettings.BINBORDER, 64);
  EXPECT_EQ(AppSettings.MOVEBORDER, 12);
  EXPECT_EQ(AppSettings.MAIL_PORTNUMBER, 25);
  EXPECT_EQ(AppSettings.MAIL_R_PORTNUMBER, 110);
  EXPECT_EQ(AppSettings.CHECK_INTERVAL, 0);  // out of range, stored as typed
  EXPECT_EQ(AppSettings.START_MOVE_OBJECT, 60);
  EXPECT_EQ(AppSettings.CAMERANUMBER, 3);
  EXPECT_EQ(AppSettings.MAIL_CONNECT_TYPE, 1);
  EXPECT_EQ(AppSettings.MAIL_HOSTNAME, "smtp.mail.test");
  EXPECT_EQ(AppSettings.MAIL_PASSWORD, "pass word");
  EXPECT_EQ(AppSettings.MAIL_R_PASSWORD, "other");
  EXPECT_EQ(AppSettings.MAIL_TOADDRESS, "to@mail.test");
  EXPECT_EQ(AppSettings.CAMERA_URL, "http://127.0.0.1:8080/cam");
  EXPECT_TRUE(AppSettings.IS_CHECK);
  EXPECT_FALSE(AppSettings.USE_OOTSU);

  // Saved: the file holds what the dialog stored, untouched fields included.
  const typVardocam stored = StoredSettings();
  EXPECT_EQ(stored.BINBORDER, 64);
  EXPECT_EQ(stored.MAIL_PASSWORD, "pass word");
  EXPECT_EQ(stored.MAIL_R_PASSWORD, "other");
  EXPECT_EQ(stored.SOUND, "Alarm.wav");
  EXPECT_EQ(stored.CAMERA_URL, "http://127.0.0.1:8080/cam");
  EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(OptionFormTest, FitToWindowIsOnTheExtensionTabOffByDefaultAndStored) {
  Open();
  auto* tabs = form->findChild<QTabWidget*>("PageControl1");
  EXPECT_TRUE(tabs->widget(3)->isAncestorOf(FitToWindow()));
  EXPECT_EQ(form->findChild<QGroupBox*>("ViewGroup")->title(), U("映像の表示"));
  EXPECT_EQ(FitToWindow()->text(), U("映像をウィンドウに合わせて縮小表示する"));
  EXPECT_FALSE(FitToWindow()->isChecked());
  FitToWindow()->setChecked(true);
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_TRUE(AppSettings.FIT_TO_WINDOW);
  EXPECT_TRUE(StoredSettings().FIT_TO_WINDOW);
  Open();
  EXPECT_TRUE(FitToWindow()->isChecked());
  // A store written before the setting existed keeps the picture unscaled.
  const ZBRegIni old(config_.File("older.reg"));
  typVardocam loaded;
  loaded.FIT_TO_WINDOW = true;
  LoadSettingsFrom(old, loaded);
  EXPECT_FALSE(loaded.FIT_TO_WINDOW);
}

// One alert mail an event means nothing without events: the box is usable only
// while the archive is ticked, and is stored all the same.
TEST_F(OptionFormTest, FirstAlarmOnlyWaitsForTheEventArchive) {
  AppSettings.ALERT_MAIL_FIRST_ONLY = true;
  Open();
  auto* archive = qobject_cast<QCheckBox*>(form->ExtensionControl("EVENT_ARCHIVE"));
  auto* firstOnly = qobject_cast<QCheckBox*>(form->ExtensionControl("ALERT_MAIL_FIRST_ONLY"));
  ASSERT_TRUE(archive && firstOnly);
  EXPECT_TRUE(firstOnly->isChecked());
  for (const bool ticked : {false, true, false}) {
    archive->setChecked(ticked);
    EXPECT_EQ(firstOnly->isEnabled(), ticked);
  }
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_TRUE(StoredSettings().ALERT_MAIL_FIRST_ONLY);
}

// Every described setting with a group has its row on the extension tab,
// in its group, with its hint, and shows and stores its value.
TEST_F(OptionFormTest, EveryDescribedSettingHasARowThatLoadsAndStores) {
  typVardocam& s = AppSettings;
  for (const ExtensionSetting& e : ExtensionSettings()) {
    if (e.group == SettingGroup::None) continue;
    if (e.field.kind == SettingKind::Integer) s.*e.field.integer = e.most;
    if (e.field.kind == SettingKind::Boolean) s.*e.field.boolean = true;
    if (e.field.kind == SettingKind::Text) s.*e.field.text = "x";
  }
  // The schedule's box takes only a schedule.
  s.ARM_SCHEDULE = "月 08:00-09:00";
  Open();
  const typVardocam shown = AppSettings;
  AppSettings = typVardocam();
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  for (const ExtensionSetting& e : ExtensionSettings()) {
    QWidget* control = form->ExtensionControl(e.field.name);
    if (e.group == SettingGroup::None) {
      EXPECT_EQ(control, nullptr) << e.field.name;
      continue;
    }
    ASSERT_NE(control, nullptr) << e.field.name;
    EXPECT_EQ(control->objectName(), e.control);
    if (e.field.kind == SettingKind::Text && e.most > 0) {
      EXPECT_EQ(qobject_cast<QLineEdit*>(control)->maxLength(), e.most) << e.field.name;
    }
    const auto group = std::find_if(ExtensionGroups().begin(), ExtensionGroups().end(),
                                    [&](const ExtensionGroup& g) { return g.group == e.group; });
    ASSERT_NE(group, ExtensionGroups().end()) << e.field.name;
    QGroupBox* box = form->findChild<QGroupBox*>(group->name);
    EXPECT_TRUE(box->isAncestorOf(control)) << e.field.name;
    EXPECT_TRUE(form->ExtensionSheet->isAncestorOf(box));
    bool hinted = false;
    for (QLabel* label : box->findChildren<QLabel*>()) hinted |= label->text() == U(e.hint);
    EXPECT_TRUE(hinted) << e.field.name;
    // What the row showed came back unchanged through the store.
    switch (e.field.kind) {
    case SettingKind::Integer: EXPECT_EQ(AppSettings.*e.field.integer, shown.*e.field.integer); break;
    case SettingKind::Boolean: EXPECT_EQ(AppSettings.*e.field.boolean, shown.*e.field.boolean); break;
    case SettingKind::Text: EXPECT_EQ(AppSettings.*e.field.text, shown.*e.field.text); break;
    }
  }
}

// At the dialog's own size the extension tab scrolls down at most; every control is whole.
TEST_F(OptionFormTest, ExtensionTabFitsTheDialogsWidthWithEveryButtonWhole) {
  InstallFontSubstitutions();
  Open();
  form->PageControl1->setCurrentIndex(3);
  QApplication::processEvents();
  auto* scroll = form->findChild<QScrollArea*>("ExtensionScroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  for (QWidget* w : form->ExtensionSheet->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(form->ExtensionSheet)) continue;
    EXPECT_LE(w->mapTo(form->ExtensionSheet, QPoint(w->width(), 0)).x(), scroll->viewport()->width())
        << w->objectName().toStdString() << " " << w->metaObject()->className();
    // No smaller than it asks for; a wrapping hint asks only for the height its width needs.
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(button->size().expandedTo(button->sizeHint()), button->size()) << button->text().toStdString();
    }
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      const QSize needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
      EXPECT_EQ(label->size().expandedTo(needed), label->size()) << label->text().toStdString();
    }
  }
}

// The schedule is checked as it is typed; the dialog keeps one that does
// not parse from being stored.
TEST_F(OptionFormTest, ScheduleRowSaysWhyNotOrWhenItSwitchesNext) {
  Open();
  auto* edit = qobject_cast<QLineEdit*>(form->ExtensionControl("ARM_SCHEDULE"));
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(form->ArmSchedulePreview, nullptr);
  EXPECT_TRUE(form->findChild<QGroupBox*>("RemoteGroup")->isAncestorOf(form->ArmSchedulePreview));
  const struct {
    const char *typed, *shownStart;
    bool refused;
  } rows[] = {{"月-金 25:00-26:00", "時刻「25:00」は 00:00～24:00 の間で", true},
              {"00:00-24:00", "予定では常に監視します", false},
              {"", "予定なし", false}};
  for (const auto& row : rows) {
    presenter.shown.clear();
    AppSettings.ARM_SCHEDULE = "before";
    Retype(edit, row.typed);
    EXPECT_TRUE(form->ArmSchedulePreview->text().startsWith(U(row.shownStart))) << row.typed;
    QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
    EXPECT_EQ(AppSettings.ARM_SCHEDULE, row.refused ? "before" : row.typed) << row.typed;
    ASSERT_EQ(Texts(true).size(), row.refused ? 1u : 0u) << row.typed;
    if (row.refused) {
      EXPECT_EQ(Texts(true)[0].rfind("監視する時間帯を読めません。", 0), 0u);
      EXPECT_TRUE(form->isVisible());
    }
  }
}

TEST_F(OptionFormTest, MotionDetailGroupLoadsEditsSavesAndCancels) {
  // A file without the values: the usual interval, everything else off.
  EXPECT_EQ(AppSettings.REFERENCE_INTERVAL, 80);
  AppSettings.LIGHTING_CUTOFF = 70;
  AppSettings.MOTION_FRAMES = 3;
  AppSettings.MASK_FILE = "/home/me/マスク.png";
  AppSettings.MAIL_COOLDOWN = 600;
  Open();
  EXPECT_EQ(Edit("ReferenceIntervalEdit")->text(), U("80"));
  EXPECT_EQ(Edit("LightingCutoffEdit")->text(), U("70"));
  EXPECT_EQ(Edit("MotionFramesEdit")->text(), U("3"));
  EXPECT_EQ(Edit("MaskFileEdit")->text(), U("/home/me/マスク.png"));
  EXPECT_EQ(Edit("MailCooldownEdit")->text(), U("600"));
  ASSERT_TRUE(form->findChild<QGroupBox*>("MotionDetailGroup"));
  EXPECT_TRUE(form->ExtensionSheet->isAncestorOf(form->findChild<QGroupBox*>("MotionDetailGroup")));

  // Cancelled edits are gone.
  Retype(Edit("MotionFramesEdit"), "9");
  Retype(Edit("MaskFileEdit"), "/tmp/other.pgm");
  QTest::mouseClick(form->CancelBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.MOTION_FRAMES, 3);
  EXPECT_EQ(AppSettings.MASK_FILE, "/home/me/マスク.png");
  EXPECT_FALSE(SettingsFileExists());

  // Empty boxes store their fallbacks; letters are not taken; the path is trimmed.
  Open();
  EXPECT_EQ(Edit("MotionFramesEdit")->text(), U("3"));
  Retype(Edit("ReferenceIntervalEdit"), "");
  Retype(Edit("LightingCutoffEdit"), "9x5");
  Retype(Edit("MotionFramesEdit"), "");
  Retype(Edit("MaskFileEdit"), "  /tmp/mask.pgm ");
  Retype(Edit("MailCooldownEdit"), "123456");
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.REFERENCE_INTERVAL, Fallback("REFERENCE_INTERVAL"));
  EXPECT_EQ(AppSettings.LIGHTING_CUTOFF, 95);
  EXPECT_EQ(AppSettings.MOTION_FRAMES, Fallback("MOTION_FRAMES"));
  EXPECT_EQ(AppSettings.MASK_FILE, "/tmp/mask.pgm");
  EXPECT_EQ(AppSettings.MAIL_COOLDOWN, 12345);  // five digits at most
  const typVardocam stored = StoredSettings();
  EXPECT_EQ(stored.REFERENCE_INTERVAL, 80);
  EXPECT_EQ(stored.LIGHTING_CUTOFF, 95);
  EXPECT_EQ(stored.MASK_FILE, "/tmp/mask.pgm");
  EXPECT_EQ(stored.MAIL_COOLDOWN, 12345);

  // 0 is stored as 0, not as the fallback: the classic behaviour.
  Open();
  Retype(Edit("ReferenceIntervalEdit"), "0");
  Retype(Edit("MaskFileEdit"), "");
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_EQ(StoredSettings().REFERENCE_INTERVAL, 0);
  EXPECT_TRUE(StoredSettings().MASK_FILE.empty());
  EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(OptionFormTest, ConfirmTellsWhenTheSettingsCannotBeWritten) {
  // A file where the settings folder should be: nothing can be created.
  WriteFileBytes(config_.File("blocked"), "");
  setenv("XDG_CONFIG_HOME", config_.File("blocked").c_str(), 1);
  Open();
  Retype(Edit("MoveEdit"), "9");
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.MOVEBORDER, 9);
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].error);
  EXPECT_EQ(presenter.shown[0].text.rfind("設定を保存できませんでした。", 0), 0u);
}

TEST_F(OptionFormTest, UnknownConnectTypeShowsNoSelectionAndStoresMinusOne) {
  AppSettings.MAIL_CONNECT_TYPE = 5;
  Open();
  EXPECT_EQ(form->ConnectDefanceModeCBox->currentIndex(), -1);
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.MAIL_CONNECT_TYPE, -1);
  EXPECT_EQ(StoredSettings().MAIL_CONNECT_TYPE, -1);

  // A known type is selected again at the next showing.
  AppSettings.MAIL_CONNECT_TYPE = 2;
  Open();
  EXPECT_EQ(form->ConnectDefanceModeCBox->currentIndex(), 2);
}

TEST_F(OptionFormTest, CertificateChoicesAndTheReceiveConnectTypeAreStored) {
  AppSettings.MAIL_R_CONNECT_TYPE = 1;
  AppSettings.MAIL_R_NOVERIFY_CERT = true;
  Open();
  auto* sendBox = form->findChild<QCheckBox*>("NoVerifyCertCBox");
  auto* receiveBox = form->findChild<QCheckBox*>("RNoVerifyCertCBox");
  auto* receiveType = form->findChild<QComboBox*>("RConnectDefanceModeCBox");
  ASSERT_TRUE(sendBox && receiveBox && receiveType);
  EXPECT_EQ(sendBox->text(), U("証明書を検証しない"));
  EXPECT_TRUE(form->MailSheet->isAncestorOf(sendBox));
  EXPECT_TRUE(form->ReceiveSheet->isAncestorOf(receiveBox));
  EXPECT_TRUE(form->ReceiveSheet->isAncestorOf(receiveType));
  ASSERT_EQ(receiveType->count(), 3);
  EXPECT_EQ(receiveType->itemText(1), U("TLS接続"));
  EXPECT_FALSE(sendBox->isChecked());
  EXPECT_TRUE(receiveBox->isChecked());
  EXPECT_EQ(receiveType->currentIndex(), 1);

  sendBox->setChecked(true);
  receiveBox->setChecked(false);
  receiveType->setCurrentIndex(2);
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_TRUE(AppSettings.MAIL_NOVERIFY_CERT);
  EXPECT_FALSE(AppSettings.MAIL_R_NOVERIFY_CERT);
  EXPECT_EQ(AppSettings.MAIL_R_CONNECT_TYPE, 2);
  const typVardocam stored = StoredSettings();
  EXPECT_TRUE(stored.MAIL_NOVERIFY_CERT);
  EXPECT_FALSE(stored.MAIL_R_NOVERIFY_CERT);
  EXPECT_EQ(stored.MAIL_R_CONNECT_TYPE, 2);
}

TEST_F(OptionFormTest, StoredNumbersSurviveAConfirmUntouched) {
  AppSettings.CAMERANUMBER = -1;
  AppSettings.BINBORDER = 999;
  AppSettings.MAIL_PORTNUMBER = 10025;
  AppSettings.MAIL_R_PORTNUMBER = 65535;
  Open();
  EXPECT_EQ(Edit("CameraNumberEdit")->text(), U("-1"));
  EXPECT_EQ(Edit("BinEdit")->text(), U("999"));
  EXPECT_EQ(Edit("PortNumberEdit")->text(), U("10025"));
  QTest::mouseClick(form->SettiongBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.CAMERANUMBER, -1);
  EXPECT_EQ(AppSettings.BINBORDER, 999);
  EXPECT_EQ(AppSettings.MAIL_PORTNUMBER, 10025);
  EXPECT_EQ(AppSettings.MAIL_R_PORTNUMBER, 65535);
}

// ---- The digit filter ----

TEST_F(OptionFormTest, DigitFilterPassesDigitsAndControlCharactersOnly) {
  const auto passes = [](char16_t c) {
    QChar key(c);
    TOptionForm::CameraNumberEditKeyPress(key);
    return !key.isNull();
  };
  EXPECT_FALSE(passes(13));
  EXPECT_TRUE(passes(8));
  EXPECT_TRUE(passes(22));  // Ctrl+V
  for (char16_t c = u'0'; c <= u'9'; ++c) EXPECT_TRUE(passes(c));
  for (char16_t c : {u' ', u'a', u'-', u'+', u'.', u'１', u'あ'}) EXPECT_FALSE(passes(c));
}

TEST_F(OptionFormTest, NumberBoxesTakeOnlyDigitsTypedOrPasted) {
  Open();
  for (const char* name : {"CameraNumberEdit", "BinEdit", "MoveEdit", "CheckIntervalEdit", "StartMoveObjectEdit"}) {
    QLineEdit* edit = Edit(name);
    Retype(edit, "a1 ２-2");
    EXPECT_EQ(edit->text(), U("12")) << name;
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(form->isVisible()) << name;
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), U("1")) << name;
    edit->clear();
    Paste(edit, "x9y");
    EXPECT_EQ(edit->text(), U("9")) << name;
  }
  // A paste in the middle keeps what stands around it.
  QLineEdit* start = Edit("StartMoveObjectEdit");
  start->setText("14");
  start->setCursorPosition(1);
  Paste(start, " 2 ");
  EXPECT_EQ(start->text(), U("124"));
  EXPECT_EQ(start->cursorPosition(), 2);

  // The port boxes have no filter.
  Retype(Edit("PortNumberEdit"), "587a");
  EXPECT_EQ(Edit("PortNumberEdit")->text(), U("587a"));
}

// ---- The camera test ----

TEST_F(OptionFormTest, CameraTestWithABlankNumberAsksForOne) {
  Open();
  Retype(Edit("CameraNumberEdit"), "");
  QTest::mouseClick(form->CameraTestBtn, Qt::LeftButton);
  EXPECT_TRUE(form->calls.empty());
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].error);
  EXPECT_EQ(presenter.shown[0].text, "カメラ番号を入力してください。");
  EXPECT_TRUE(form->isVisible());
}

TEST_F(OptionFormTest, CameraTestOpensTheTrimmedNumberAndClosesAtOnce) {
  AppSettings.CAMERANUMBER = 0;
  Open();
  Retype(Edit("CameraNumberEdit"), "");
  Paste(Edit("CameraNumberEdit"), " 1");
  form->openResult = true;
  QTest::mouseClick(form->CameraTestBtn, Qt::LeftButton);
  EXPECT_EQ(form->calls, (std::vector<std::string>{"open 1", "close"}));
  EXPECT_TRUE(form->waitCursorSeen);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_FALSE(presenter.shown[0].error);
  EXPECT_EQ(presenter.shown[0].text, "カメラ番号[1]の接続に成功しました。");
  EXPECT_TRUE(presenter.shown[0].cursorRestored);

  // Blanks that reach the box some other way are trimmed too.
  form->calls.clear();
  form->openResult = false;
  Edit("CameraNumberEdit")->setText(" 2 ");
  QTest::mouseClick(form->CameraTestBtn, Qt::LeftButton);
  EXPECT_EQ(form->calls, (std::vector<std::string>{"open 2", "close"}));
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_TRUE(presenter.shown[1].error);
  EXPECT_EQ(presenter.shown[1].text, "カメラ番号[2]の接続に失敗しました。");
  EXPECT_EQ(AppSettings.CAMERANUMBER, 0);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(OptionFormTest, CameraTestUsesTheTypedAddressOnlyWhileItRuns) {
  AppSettings.CAMERA_URL = "http://127.0.0.1:8080/stored";
  Open();
  Retype(Edit("CameraUrlEdit"), " http://127.0.0.1:8080/typed ");
  Retype(Edit("CameraNumberEdit"), "");
  QTest::mouseClick(form->CameraTestBtn, Qt::LeftButton);
  EXPECT_EQ(form->urlSeen, "http://127.0.0.1:8080/typed");
  EXPECT_EQ(form->calls, (std::vector<std::string>{"open 0", "close"}));
  ASSERT_EQ(Texts(true), std::vector<std::string>{"映像アドレス[http://127.0.0.1:8080/typed]の接続に失敗しました。"});
  EXPECT_EQ(AppSettings.CAMERA_URL, "http://127.0.0.1:8080/stored");

  // An emptied address tests the camera number, not the stored address.
  Retype(Edit("CameraUrlEdit"), "");
  Retype(Edit("CameraNumberEdit"), "1");
  QTest::mouseClick(form->CameraTestBtn, Qt::LeftButton);
  EXPECT_EQ(form->urlSeen, "");
  EXPECT_EQ(presenter.shown.back().text, "カメラ番号[1]の接続に失敗しました。");

  QTest::mouseClick(form->CancelBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.CAMERA_URL, "http://127.0.0.1:8080/stored");
}

// A stream camera's test opens each typed stream itself, names it without
// its password and says why it failed; nothing opens the monitor's camera.
TEST_F(OptionFormTest, StreamCameraTestNamesEachStreamWithoutItsPassword) {
  Open();
  const std::string port = std::to_string(FreeLoopbackPort());
  const std::string main = "rtsp://admin:s3cret@127.0.0.1:" + port + "/main";
  Retype(Edit("CameraUrlEdit"), main.c_str());
  Retype(Edit("CameraDetectUrlEdit"), ("rtsp://admin:s3cret@127.0.0.1:" + port + "/sub").c_str());
  QTest::mouseClick(form->CameraTestBtn, Qt::LeftButton);
  EXPECT_TRUE(form->calls.empty());
  const std::vector<std::string> said = Texts(true);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("カメラの接続に失敗しました。\n映像アドレス[rtsp://admin:***@127.0.0.1:" + port +
                              "/main]: rtsp://admin:***@127.0.0.1:" + port + "/main を開けません: ",
                          0),
            0u)
      << said[0];
  EXPECT_NE(said[0].find("\n検出用の映像アドレス[rtsp://admin:***@127.0.0.1:" + port + "/sub]: "), std::string::npos);
  EXPECT_EQ(said[0].find("s3cret"), std::string::npos);
  QTest::mouseClick(form->CancelBtn, Qt::LeftButton);
  EXPECT_EQ(AppSettings.CAMERA_DETECT_URL, "");
}

TEST(OptionFormCamera, TestsTheMainWindowsCameraAndOwnOneWithout) {
  App();
  TempDir work;
  const auto oldFolder = std::filesystem::current_path();
  std::filesystem::copy_file(std::string(VARDOCAM_SOURCE_DIR) + "/assets/start.jpg", work.File("start.jpg"));
  std::filesystem::current_path(work.Path());
  setenv("XDG_CONFIG_HOME", work.Path().c_str(), 1);
  RecordingPresenter presenter;
  InstallMessagePresenter(&presenter);
  CallLog log;
  RecordingSound sound{log};
  RecordingMail mail{log};
  {
    TMainForm mainForm(&sound, &mail);
    mainForm.CameraFactory = [&log] { return std::make_unique<ScriptedCamera>(log); };
    mainForm.show();
    QApplication::processEvents();
    ASSERT_NE(mainForm.Camera(), nullptr);
    log.clear();
    TOptionForm options(&mainForm);
    options.show();
    options.CameraNumberEdit->setText("2");
    options.CameraTestBtnClick();
    EXPECT_EQ(log, (CallLog{"open 2", "close"}));
  }
  {
    // No main window yet: a camera object of the dialog's own, and no
    // such device here.
    TOptionForm options;
    options.show();
    options.CameraNumberEdit->setText("97");
    options.CameraTestBtnClick();
  }
  InstallMessagePresenter(nullptr);
  std::filesystem::current_path(oldFolder);
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_EQ(presenter.shown[0].text, "カメラ番号[2]の接続に成功しました。");
  EXPECT_EQ(presenter.shown[1].text, "カメラ番号[97]の接続に失敗しました。");
  AppSettings = typVardocam();
}

TEST(OptionFormCamera, TypedVideoFileOpensThroughTheRealCapture) {
  App();
  TempDir work;
  const std::string video = work.File("camera.avi");
  {
    const cv::Size size(64, 48);
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size);
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 10; ++i) writer.write(cv::Mat(size, CV_8UC3, cv::Scalar::all(20 * i)));
  }
  const CaptureTimings saved = CurrentCaptureTimings();
  CaptureTimings quick = saved;
  quick.settleMs = 0;
  SetCaptureTimings(quick);
  RecordingPresenter presenter;
  InstallMessagePresenter(&presenter);
  AppSettings.CAMERA_URL = "";
  {
    TOptionForm options;
    options.show();
    options.CameraUrlEdit->setText(QString::fromStdString(video));
    options.CameraTestBtnClick();
  }
  InstallMessagePresenter(nullptr);
  SetCaptureTimings(saved);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_FALSE(presenter.shown[0].error);
  EXPECT_EQ(presenter.shown[0].text, "映像アドレス[" + video + "]の接続に成功しました。");
  EXPECT_EQ(AppSettings.CAMERA_URL, "");
}

// ---- The SMTP test: what is typed ----

TEST_F(OptionFormTest, SmtpTestLogsInWithTheTypedValues) {
  TempDir mails;
  ASSERT_TRUE(WriteSelfSignedCert(mails.File("cert.pem"), mails.File("key.pem"), "127.0.0.1", false));
  SmtpPeer peer("tls", mails.Path(), {"--cert", mails.File("cert.pem"), "--key", mails.File("key.pem")});
  ASSERT_TRUE(peer.Running());
  SetMailReplyTimeoutMs(kTestReplyTimeoutMs);
  AppSettings.MAIL_HOSTNAME = "stored.invalid";
  Open();
  Retype(Edit("HostNameEdit"), " 127.0.0.1 ");
  Retype(Edit("PortNumberEdit"), peer.Port().c_str());
  Retype(Edit("UserNameEdit"), "user");
  Retype(Edit("PassWordEdit"), "secret");
  form->ConnectDefanceModeCBox->setCurrentIndex(2);
  form->PageControl1->setCurrentIndex(1);
  // A self-signed certificate is not trusted, and the message says so...
  QTest::mouseClick(form->SMTPConnectTestBtn, Qt::LeftButton);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].error);
  EXPECT_EQ(presenter.shown[0].text.rfind("SMTPサーバとの接続に失敗しました。\n", 0), 0u);
  EXPECT_NE(presenter.shown[0].text.find("証明書を信頼できません"), std::string::npos) << presenter.shown[0].text;
  // ...unless the user opts out of the check.
  form->NoVerifyCertCBox->setChecked(true);
  QTest::mouseClick(form->SMTPConnectTestBtn, Qt::LeftButton);
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_FALSE(presenter.shown[1].error);
  EXPECT_EQ(presenter.shown[1].text, "SMTPサーバとの接続に成功しました。");
  EXPECT_TRUE(presenter.shown[1].cursorRestored);

  // A wrong password is a failed test.
  Retype(Edit("PassWordEdit"), "wrong");
  QTest::mouseClick(form->SMTPConnectTestBtn, Qt::LeftButton);
  ASSERT_EQ(presenter.shown.size(), 3u);
  EXPECT_TRUE(presenter.shown[2].error);
  EXPECT_EQ(presenter.shown[2].text.rfind("SMTPサーバとの接続に失敗しました。\n", 0), 0u);
  EXPECT_NE(presenter.shown[2].text.find("パスワード"), std::string::npos) << presenter.shown[2].text;
  Retype(Edit("PassWordEdit"), "secret");

  // The same server without TLS from the first byte never greets.
  form->ConnectDefanceModeCBox->setCurrentIndex(0);
  QTest::mouseClick(form->SMTPConnectTestBtn, Qt::LeftButton);
  ASSERT_EQ(presenter.shown.size(), 4u);
  EXPECT_TRUE(presenter.shown[3].error);
  EXPECT_EQ(presenter.shown[3].text.rfind("SMTPサーバとの接続に失敗しました。", 0), 0u);

  // Nobody listening.
  Retype(Edit("PortNumberEdit"), std::to_string(FreeLoopbackPort()).c_str());
  QTest::mouseClick(form->SMTPConnectTestBtn, Qt::LeftButton);
  ASSERT_EQ(presenter.shown.size(), 5u);
  EXPECT_EQ(presenter.shown[4].text.rfind("SMTPサーバとの接続に失敗しました。", 0), 0u);
  EXPECT_NE(presenter.shown[4].text.find("接続を拒否"), std::string::npos) << presenter.shown[4].text;
  EXPECT_TRUE(presenter.shown[4].cursorRestored);

  EXPECT_EQ(AppSettings.MAIL_HOSTNAME, "stored.invalid");
  EXPECT_TRUE(form->isVisible());
}

// ---- The POP3 test: what is typed ----

class OptionPop3Test : public OptionFormTest {
protected:
  void SetUp() override {
    const std::string why = Pop3Peer::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    OptionFormTest::SetUp();
    peer_.Start();
  }
  Pop3Peer peer_;
};

// A fresh home stores no server at all: every row must reach the peer (or
// fail) with what it typed alone, and store nothing.
TEST_F(OptionPop3Test, TestsWhatIsTypedAndSaysWhy) {
  struct Row {
    const char* host;
    bool goodPort;
    const char* password;
    const char* textStart;
    const char* reason;
  };
  const Row rows[] = {
      {"127.0.0.1", true, Pop3Peer::kPassword, "POP3サーバとの接続に成功しました。", ""},
      {"127.0.0.1", true, "wrong", "POP3サーバとの接続に失敗しました。\n", "パスワード"},
      {"127.0.0.1", false, Pop3Peer::kPassword, "POP3サーバとの接続に失敗しました。\n", "接続を拒否"},
      {"", true, Pop3Peer::kPassword, "POP3サーバ名を入力してください。", ""},
  };
  peer_.AddMessage("Subject: request\r\n\r\nstatus?\r\n");
  Open();
  form->PageControl1->setCurrentIndex(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.host) + " / " + row.password);
    presenter.shown.clear();
    Retype(Edit("RHostNameEdit"), row.host);
    Retype(Edit("RPortNumberEdit"), std::to_string(row.goodPort ? peer_.Port() : FreeLoopbackPort()).c_str());
    Retype(Edit("RUserNameEdit"), Pop3Peer::kUser);
    Retype(Edit("RPassWordEdit"), row.password);
    QTest::mouseClick(form->Pop3ConnectTestBtn, Qt::LeftButton);
    ASSERT_EQ(presenter.shown.size(), 1u);
    const std::string& text = presenter.shown[0].text;
    EXPECT_EQ(text.rfind(row.textStart, 0), 0u) << text;
    EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    EXPECT_TRUE(presenter.shown[0].cursorRestored);
    EXPECT_FALSE(form->PopClient.Connected());
  }
  // A login only: the request mail is still there, and nothing was stored.
  EXPECT_EQ(peer_.MessageCount(), 1);
  EXPECT_EQ(AppSettings.MAIL_R_HOSTNAME, "");
  EXPECT_TRUE(form->isVisible());
}
} // namespace

// Pictures of the three tabs for the documentation, taken only when asked:
// VARDOCAM_SCREENSHOT_DIR=docs/screenshots QT_QPA_PLATFORM=xcb under Xvfb.
TEST(OptionFormScreenshots, ThreeTabs) {
  const char* dir = std::getenv("VARDOCAM_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "VARDOCAM_SCREENSHOT_DIR not set";
  App();
  QFont::insertSubstitution(U("ＭＳ Ｐゴシック"), "IPAPGothic");
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  LoadSettings();
  AppSettings.MAIL_HOSTNAME = "smtp.example.jp";
  AppSettings.MAIL_PORTNUMBER = 587;
  AppSettings.MAIL_CONNECT_TYPE = 1;
  AppSettings.MAIL_USERNAME = "camera";
  AppSettings.MAIL_PASSWORD = "password";
  AppSettings.MAIL_FROMNAME = "防犯カメラ";
  AppSettings.MAIL_MAILADDRESS = "camera@example.jp";
  AppSettings.MAIL_TOADDRESS = "owner@example.jp";
  AppSettings.MAIL_R_HOSTNAME = "pop.example.jp";
  AppSettings.MAIL_R_USERNAME = "camera";
  AppSettings.MAIL_R_PASSWORD = "password";
  TOptionForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const char* names[] = {"option-basic.png", "option-mail.png", "option-receive.png"};
  for (int tab = 0; tab < 3; ++tab) {
    form.PageControl1->setCurrentIndex(tab);
    QTest::qWait(100);
    EXPECT_TRUE(form.grab().save(QString::fromUtf8(dir) + "/" + names[tab]));
  }
  unsetenv("XDG_CONFIG_HOME");
  AppSettings = typVardocam();
}

// The extension tab, for the README; taken like the three above.
TEST(OptionFormScreenshots, ExtensionTab) {
  const char* dir = std::getenv("VARDOCAM_SCREENSHOT_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "VARDOCAM_SCREENSHOT_DIR not set";
  App();
  QFont::insertSubstitution(U("ＭＳ Ｐゴシック"), "IPAPGothic");
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  LoadSettings();
  AppSettings.LIGHTING_CUTOFF = 60;
  AppSettings.MOTION_FRAMES = 3;
  AppSettings.MASK_FILE = "/home/camera/mask.png";
  AppSettings.MAIL_COOLDOWN = 300;
  AppSettings.ARM_SCHEDULE = "月-金 08:30-18:00, 土,日 00:00-24:00";
  TOptionForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.PageControl1->setCurrentIndex(3);
  QTest::qWait(100);
  EXPECT_TRUE(form.grab().save(QString::fromUtf8(dir) + "/option-extension.png"));
  // The schedule's group alone, with the preview under what was typed.
  QGroupBox* remote = form.findChild<QGroupBox*>("RemoteGroup");
  form.findChild<QScrollArea*>("ExtensionScroll")->ensureWidgetVisible(remote);
  EXPECT_TRUE(remote->grab().save(QString::fromUtf8(dir) + "/option-schedule.png"));
  unsetenv("XDG_CONFIG_HOME");
  AppSettings = typVardocam();
}
