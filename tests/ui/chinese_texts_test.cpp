// Qt's own texts in Chinese: standard buttons, the page context menu, and the
// language the web engine speaks; message boxes wide enough for their caption.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>
#include <QWebEnginePage>
#include <httplib.h>
#include <mutex>

#include "common/Prompt.h"
#include "core/test_util.h"
#include "net/test_servers.h"
#include "shell/SimpleWebApp.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

// Qt's catalogues for the length of one test.
class ChineseTexts {
 public:
  ChineseTexts() : locale_(QLocale()) { UseChineseTexts(); }
  ~ChineseTexts() {
    for (QTranslator* t : qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
    QLocale::setDefault(locale_);
  }

 private:
  QLocale locale_;
};

}  // namespace

TEST(ChineseTexts, StandardButtonsAndPageMenu) {
  ChineseTexts chinese;
  QMessageBox box(QMessageBox::Question, "Domivex", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是"))) << box.button(QMessageBox::Yes)->text().toStdString();
  EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
  EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().startsWith(QStringLiteral("取消")));
  QMessageBox ok(QMessageBox::Warning, "Domivex", "!", QMessageBox::Ok);
  EXPECT_TRUE(ok.button(QMessageBox::Ok)->text().startsWith(QStringLiteral("确定")));

  QWebEnginePage page(uitest::sharedProfile);
  for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload}) {
    const QString text = page.action(action)->text();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_GE(text.at(0).unicode(), 0x4E00) << text.toStdString() << " is not Chinese";
  }
}

// The caption "Domivex" must fit in the title bar of the shortest message: the
// box leaves room for it beside a window manager's icon and three title buttons.
TEST(ChineseTexts, MessageBoxIsWideEnoughForItsCaption) {
  int width = 0;
  QString caption;
  uitest::OnNextDialog<QMessageBox>([&](QMessageBox* box) {
    width = box->width();
    caption = box->windowTitle();
    box->accept();
  });
  Prompt().Warn(nullptr, QStringLiteral("好"));
  EXPECT_EQ(caption, QStringLiteral("Domivex"));
  const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
  EXPECT_GE(width, title.horizontalAdvance(caption) + 4 * 24 + 2 * 16);
}

// The pages of the real program ask for Chinese.
TEST(ChineseTexts, ProgramPagesAskForChinese) {
  std::mutex lock;
  std::string language, engineLanguage;
  nettest::HttpServer site;
  site.Routes().Get("/main", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> guard(lock);
      language = req.get_header_value("Accept-Language");
    }
    // The engine's own language (menus, error pages) is what navigator.language reports.
    res.set_content("<title>x</title><script>new Image().src = '/lang?' + navigator.language;</script>", "text/html");
  });
  site.Routes().Get("/lang", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    engineLanguage = req.params.empty() ? "?" : req.params.begin()->first;
    res.set_content("", "image/gif");
  });
  site.Start();
  testutil::TempDir dir;
  ::mkdir((dir / "data").c_str(), 0755);
  testutil::WriteBytes(dir / "data/main.htm", "[MAIN_URL]\r\n" + site.Url("/main") + "\r\n");
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DOMIVEX_HOME", QString::fromStdString(dir.path()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("LANG", "C.UTF-8");
  env.remove("LANGUAGE");
  env.remove("LC_ALL");
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(QDMAIN_PATH), {"run"});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool asked = uitest::WaitFor(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return !engineLanguage.empty();
      },
      30000);
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  program.waitForFinished(30000);
  ASSERT_TRUE(asked);
  EXPECT_EQ(language.find("zh-CN"), 0u) << language;
  EXPECT_EQ(engineLanguage, "zh-CN");
}
