#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "common/TransferDlg.h"
#include "net/test_servers.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using nettest::RawConnection;
using nettest::RawServer;

namespace {

const std::string kBody = "[RET_NUM]\r\n0\r\n[END]\r\n";

std::string Reply() { return nettest::ReplyHead("Content-Length: " + std::to_string(kBody.size()) + "\r\n") + kBody; }

// Server that answers with headers and part of a body, then waits for the client to go.
RawServer SlowServer() {
  return RawServer([](RawConnection& c) {
    c.ReadRequest();
    c.Send(nettest::ReplyHead("Content-Length: 100000\r\n") + "partial");
    c.WaitForClientClose();
  });
}

}  // namespace

TEST(TransferDialog, GetThatAnswersAtOnce) {
  RawServer server([](RawConnection& c) {
    c.ReadRequest();
    c.Send(Reply());
  });
  std::string reply;
  CTransferDlg dialog;
  dialog.SetRequest(CTransferDlg::Get, server.Url("/list"), &reply);
  dialog.exec();
  EXPECT_EQ(reply, kBody);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(dialog.windowTitle().isEmpty()) << "the caption is the (empty) title text";
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(TransferDialog, PostDeliversTheRawReply) {
  RawServer server([](RawConnection& c) {
    c.ReadRequest();
    c.Send(Reply());
  });
  std::string reply = "stale";
  CTransferDlg dialog;
  dialog.SetRequest(CTransferDlg::Post, "f=qd_save&t=x", &reply, server.Url("/vantle/qd_si.asp"));
  dialog.exec();
  EXPECT_EQ(reply, Reply());
  const std::string request = server.Requests(1).at(0);
  EXPECT_EQ(request.substr(0, 31), "POST /vantle/qd_si.asp HTTP/1.1");
  EXPECT_EQ(request.substr(request.size() - 15), "f=qd_save&t=x\r\n");
}

TEST(TransferDialog, StopDuringGetLeavesTheReplyEmpty) {
  RawServer server = SlowServer();
  std::string reply;
  CTransferDlg dialog;
  dialog.SetRequest(CTransferDlg::Get, server.Url("/slow"), &reply);
  QTimer::singleShot(0, [&] {
    // Two ticks of the animation, data arriving meanwhile.
    EXPECT_TRUE(uitest::WaitFor([&] { return dialog.AnimatedLabel()->text().endsWith(QStringLiteral("..")); }, 10000));
    // Enter and Escape do nothing.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.AnimatedLabel()->text().startsWith(QStringLiteral("数据传送中..")))
        << dialog.AnimatedLabel()->text().toStdString();
    dialog.StopButton()->click();
  });
  dialog.exec();
  EXPECT_EQ(dialog.StopButton()->text(), QStringLiteral("正在停止"));
  EXPECT_FALSE(dialog.StopButton()->isEnabled());
  // The server's connection ends once the stopped transfer has let it go; then
  // whatever the transfer could still post has been posted.
  EXPECT_EQ(server.Requests(1).size(), 1u);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(reply, "") << "data had arrived, but a stopped transfer delivers nothing";
}

TEST(TransferDialog, StopDuringPostLeavesTheReplyEmpty) {
  RawServer server([](RawConnection& c) {
    c.ReadRequest();
    QThread::msleep(800);
    c.Send(Reply());
  });
  std::string reply;
  {
    CTransferDlg dialog;
    dialog.SetRequest(CTransferDlg::Post, "f=qd_save", &reply, server.Url("/vantle/qd_si.asp"));
    QTimer::singleShot(200, [&] { dialog.StopButton()->click(); });
    dialog.exec();
  }
  // The POST runs on to its end in the background; its reply is discarded.
  EXPECT_EQ(server.Requests(1).size(), 1u);
  QTest::qWait(300);
  EXPECT_EQ(reply, "");
}

TEST(TransferDialog, FailedGetClosesWithAnEmptyReply) {
  nettest::RefusingPort refusing;
  std::string reply;
  CTransferDlg dialog;
  dialog.SetRequest(CTransferDlg::Get, "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", &reply);
  dialog.exec();
  EXPECT_EQ(reply, "");
}

// A reply far beyond any plan is dropped as it passes the limit, whether the
// server announces its length or not, so a hostile server cannot fill memory.
TEST(TransferDialog, RepliesOverTheLimitAreDropped) {
  const size_t over = CTransferDlg::kMaxReplyBytes + 1;
  for (const bool post : {false, true}) {
    for (const bool announced : {false, true}) {
      SCOPED_TRACE(testing::Message() << (post ? "post" : "get") << (announced ? " with length" : " without"));
      std::atomic<size_t> sent{0};
      RawServer server([&](RawConnection& c) {
        c.ReadRequest();
        const std::string head =
            nettest::ReplyHead(announced ? "Content-Length: " + std::to_string(3 * over) + "\r\n" : "");
        if (!c.Send(head + "[RET_NUM]\r\n0\r\n")) return;
        const std::string block = nettest::Pattern(65536);
        while (sent < 3 * over && c.Send(block)) sent += block.size();
      });
      std::string reply = "stale";
      CTransferDlg dialog;
      if (post) {
        dialog.SetRequest(CTransferDlg::Post, "f=qd_get", &reply, server.Url("/vantle/qd_si.asp"));
      } else {
        dialog.SetRequest(CTransferDlg::Get, server.Url("/vantle/qd_si.asp?f=qd_get"), &reply);
      }
      dialog.exec();
      EXPECT_EQ(reply, "");
      EXPECT_LT(sent.load(), 3 * over) << "the client stopped reading";
    }
  }
  // Just under the limit arrives whole.
  const std::string body = "[RET_NUM]\r\n0\r\n" + nettest::Pattern(CTransferDlg::kMaxReplyBytes - 100);
  RawServer server([&](RawConnection& c) {
    c.ReadRequest();
    c.Send(nettest::ReplyHead() + body);
  });
  std::string reply;
  CTransferDlg dialog;
  dialog.SetRequest(CTransferDlg::Get, server.Url("/list"), &reply);
  dialog.exec();
  EXPECT_EQ(reply.size(), body.size());
}

// A server that takes the request and says nothing ends the exchange once the
// time without a byte is up, and the dialog tells that apart from a refused
// connection.
TEST(TransferDialog, SilentServerIsNoAnswer) {
  RawServer silent([](RawConnection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  nettest::RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  const struct {
    int kind;
    std::string url;
    bool noAnswer;
  } cases[] = {
      {CTransferDlg::Get, silent.Url("/list"), true},
      {CTransferDlg::Post, silent.Url("/vantle/qd_si.asp"), true},
      {CTransferDlg::Get, refused, false},
      {CTransferDlg::Post, refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.kind == CTransferDlg::Post ? " post" : " get"));
    std::string reply = "stale";
    CTransferDlg dialog;
    dialog.SetTimeouts(1, 1);
    if (c.kind == CTransferDlg::Post) {
      dialog.SetRequest(c.kind, "f=qd_get_list", &reply, c.url);
    } else {
      dialog.SetRequest(c.kind, c.url, &reply);
    }
    dialog.exec();
    EXPECT_EQ(reply, "");
    EXPECT_EQ(dialog.NoAnswer(), c.noAnswer);
  }
}
