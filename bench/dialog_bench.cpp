// k4950-dialog-bench: how long the dialog's GUI thread is ever blocked while
// a transfer runs. The dialog runs on Qt's offscreen platform through one
// upload from the simulator paced at line rate; a timer on the GUI thread
// ticks every millisecond, and the longest gap between two ticks, from the
// reminder's OK to the completion box, is the figure.
//
// Exit status: 0 done, 2 the upload did not complete.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "backup/backup_file.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "serial/serial_port.h"
#include "serial/system_link.h"
#include "sim/simulator.h"
#include "transfer/progress.h"
#include "ui/config_dialog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Opens whatever port the dialog names on the simulator's device.
class SimulatorLink : public k4950::serial::SerialLink {
 public:
  explicit SimulatorLink(std::string device) : device_(std::move(device)) {}
  k4950::serial::OpenResult OpenPort(const std::string&, std::stop_token stop) override {
    return system_->OpenPort(device_, stop);
  }

 private:
  const std::string device_;
  const std::unique_ptr<k4950::serial::SerialLink> system_ = k4950::serial::MakeSystemSerialLink();
};

QString Text(std::string_view text) {
  QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return q;
}

QMessageBox* VisibleBox(const QString& text) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box && box->isVisible() && box->text() == text) return box;
  }
  return nullptr;
}

std::string Configuration(std::size_t size) {
  std::string config;
  for (std::size_t i = 0; config.size() + 4 < size; ++i) {
    config.push_back(static_cast<char>("K4950 dialog benchmark\r\n"[i % 24]));
  }
  return config + "####";
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::size_t size = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 16384;

  std::string pattern = (fs::temp_directory_path() / "k4950-dialog-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path backup = dir / "bench.k4950";

  k4950::sim::Options options;
  options.serve = Configuration(size);
  options.paced = true;
  k4950::sim::Simulator sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "k4950-dialog-bench: the simulator did not start: %s\n", error.c_str());
    return 2;
  }
  SimulatorLink link(sim.DevicePath());
  auto files = k4950::backup::MakeSystemFileSystem();
  k4950::TransferOptions transferOptions;
  CConfigDlg dialog(link, *files, transferOptions);
  dialog.show();
  dialog.findChild<QLineEdit*>(QStringLiteral("IDC_FILENAME"))
      ->setText(QString::fromStdString(backup.string()));

  // The ticks: the longest gap between two, while the transfer runs.
  bool measuring = false;
  bool complete = false;
  Clock::time_point lastTick;
  Clock::duration longest{0};
  long ticks = 0;
  long over5ms = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    if (measuring) {
      const auto gap = now - lastTick;
      longest = std::max(longest, gap);
      if (gap > std::chrono::milliseconds(5)) ++over5ms;
      ++ticks;
    }
    lastTick = now;
  });

  // The user: OK on the reminder, then waits for the completion box.
  const QString reminder = Text(k4950::kReminderText);
  const QString completion = Text(k4950::LoadString(IDS_UPLOAD_COMPLETE));
  QElapsedTimer transferTime;
  QTimer user;
  user.setInterval(20);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (QMessageBox* box = VisibleBox(reminder)) {
      box->button(QMessageBox::Ok)->click();
      measuring = true;
      lastTick = Clock::now();
      transferTime.start();
    } else if (QMessageBox* box = VisibleBox(completion)) {
      measuring = false;
      complete = true;
      box->button(QMessageBox::Ok)->click();
      app.quit();
    }
  });
  // Nothing here takes longer than the line time and a margin.
  QTimer::singleShot(static_cast<int>(size * 10 / 14.4) + 30000, &app, [&] { app.quit(); });

  ticker.start();
  user.start();
  dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
  app.exec();

  std::ifstream in(backup, std::ios::binary);
  const std::string stored(std::istreambuf_iterator<char>(in), {});
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!complete || stored != options.serve) {
    std::fprintf(stderr, "k4950-dialog-bench: the upload did not complete\n");
    return 2;
  }
  std::printf(
      "\nThe dialog through a %zu-byte upload (offscreen, a 1 ms timer on the GUI thread)\n\n",
      size);
  std::printf("  %-44s %10.3f s\n", "transfer, reminder's OK to completion box",
              transferTime.elapsed() / 1000.0);
  std::printf("  %-44s %10ld\n", "timer ticks", ticks);
  std::printf("  %-44s %10.3f ms   (target: a few ms)\n", "longest gap between ticks (GUI blocked)",
              std::chrono::duration<double, std::milli>(longest).count());
  std::printf("  %-44s %10ld\n\n", "gaps over 5 ms", over5ms);
  return 0;
}
