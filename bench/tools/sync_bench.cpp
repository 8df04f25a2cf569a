// Upload and download of a 200-item plan through the transfer dialog against a
// real qdserver on loopback, client side end to end (request built, dialog run,
// reply parsed, file written). The sign-in dialog is left out: it waits for a person.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/FileUtil.h"
#include "common/HttpRequest.h"
#include "common/TransferDlg.h"
#include "online/PlanSync.h"
#include "online/PlanSyncCommands.h"
#include "plans/Plan.h"

using namespace domivex;

// Starts a server on a temporary data folder, registers one account and builds a plan in memory,
// then times rounds of uploading that plan and downloading it again. Each round must bring back
// the same bytes, or the run ends with its own exit code. Medians and ranges are printed from the
// counted rounds only.
int main(int argc, char** argv) {
  // Qt reads the platform name while QApplication is constructed, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(atoi(argv[1]), 1) : 9;
  QTemporaryDir data;
  QTemporaryDir work;
  // Declared after both folders and so destroyed before them: on an early return QProcess kills
  // the server before its data folder is removed.
  QProcess server;
  server.start(QStringLiteral(QDSERVER_PATH), {"--listen", "127.0.0.1:0", "--data", data.path()});
  if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000)) return 1;
  // Listening on port 0 leaves the choice to the system, so the number after the last colon of the
  // server's first line is taken: a line ending in ":41873" gives 41873.
  const int port = QString::fromUtf8(server.readLine()).trimmed().section(u':', -1).toInt();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string reply;
  CHttpRequest(20, 20).PostForm(base + "/mynet/?reg", "account=bench%40example.com&password=benchpass", reply);

  CPlan plan;
  plan.path = work.path().toStdString() + "/task_20261216100000000001.ini";
  plan.name = "bench";
  plan.rooms = "3";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "2";
  for (int i = 0; i < 200; ++i) {
    plan.items.push_back({"000", "item " + std::to_string(i), "material and model " + std::to_string(i), "25.000000",
                          "10.000000", "250.000000", ""});
  }
  const std::string content = plan.PlanFileText();
  const std::string id = "task_20261216100000000001";
  // Saving and fetching both use this title, so the download asks for the plan just uploaded.
  const std::string title = PlanTitle(content, id);
  const CPlanSyncRequests requests(base + "/vantle/qd_si.asp", "bench@example.com", "benchpass");

  // Two rounds first, not counted: the server's first requests pay for its caches,
  // the password check's first run and the dialog's first showing.
  constexpr int kWarmUp = 2;
  std::vector<double> uploads, downloads;
  for (int run = 0; run < kWarmUp + runs; ++run) {
    QElapsedTimer timer;
    timer.start();
    const SyncReply list = ServerExchange(CTransferDlg::Get, requests.ListUrl());
    const SyncReply saved = ServerExchange(CTransferDlg::Post, requests.SaveBody(title, content), requests.ServerUrl());
    uploads.push_back(timer.nsecsElapsed() / 1e6);
    // Checked after the time is taken, so the checks add nothing to the figure.
    if (!list.valid || !saved.valid || saved.code != 0) return 2;

    timer.restart();
    const SyncReply got = ServerExchange(CTransferDlg::Get, requests.GetUrl(title));
    const std::string bytes = ReplyContent(got.text);
    const int written = WriteFileReplace(work.path().toStdString() + "/" + id + ".ini", bytes);
    downloads.push_back(timer.nsecsElapsed() / 1e6);
    if (bytes != content || written != 0) return 3;
    // Warm-up rounds pass the same checks before their times are dropped; 9 runs mean 11 rounds
    // and 9 kept times.
    if (run < kWarmUp) {
      uploads.pop_back();
      downloads.pop_back();
    }
  }
  server.terminate();
  server.waitForFinished(5000);
  // Takes a copy, so sorting leaves the caller's times in order. Nine values give v[4], four give
  // the mean of v[1] and v[2].
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.back() - v.front();
  };
  std::printf("200-item plan (%zu bytes), %d runs after %d warm-up: upload (list + save) median %.1f ms "
              "(range %.1f), download (get + write) median %.1f ms (range %.1f)\n",
              content.size(), runs, kWarmUp, median(uploads), spread(uploads), median(downloads), spread(downloads));
  return 0;
}
