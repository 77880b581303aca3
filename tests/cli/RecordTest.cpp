#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "cli/JobFile.h"
#include "cli/LabelDesk.h"
#include "production/RecordStore.h"
#include "production/Sha256.h"
#include "tests/cli/CliFixture.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string Field(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\": \"";
  const std::size_t at = line.find(start);
  if (at == std::string::npos) return {};
  return line.substr(at + start.size(), line.find('"', at + start.size()) - at - start.size());
}

std::string DigestOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  Sha256 sum;
  sum.Add(bytes.data(), bytes.size());
  return sum.HexDigest();
}

// The lines a follow has printed once there are n of them, or as many as came within the time.
std::vector<std::string> FollowedLines(CliProcess& follow, std::size_t n, int timeoutMs) {
  std::vector<std::string> lines;
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    lines = LinesOf(follow.Out());
    if (lines.size() >= n) break;
    std::this_thread::sleep_for(100ms);
  }
  return lines;
}

class Record : public CliTest {
 protected:
  std::string Job(const std::string& text) {
    std::ofstream(Path("line.job")) << text;
    return Path("line.job");
  }
  // Runs kelvarin-cli to its end; its output.
  struct Ran {
    int Status;
    std::string Out, Err;
  };
  Ran Run(std::vector<std::string> args, const std::string& where) {
    if (!where.empty()) {
      args.insert(args.begin(), where);
      args.insert(args.begin(), "--record");
    }
    CliProcess cli(args, Dir.string());
    const int status = cli.Wait(60000);
    return {status, cli.Out(), cli.Err()};
  }
  std::vector<std::string> Rows(const std::string& where) {
    const Ran r = Run({"record", "--json"}, where);
    EXPECT_EQ(r.Status, 0) << r.Err;
    return r.Out.empty() ? std::vector<std::string>{} : LinesOf(r.Out);
  }
  std::string File() { return Path("record.sqlite"); }
};

TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string Text;
    int Repeat;
    const char* Digest;
  } cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 sum;
    // Fed a piece at a time, so that blocks are split across Add calls.
    for (int i = 0; i < c.Repeat; ++i) sum.Add(c.Text.data(), c.Text.size());
    EXPECT_EQ(sum.HexDigest(), c.Digest) << c.Text.substr(0, 8) << " x" << c.Repeat;
  }
}

TEST(JobFileTest, StepsAreCheckedAndBadLinesNamed) {
  const struct {
    std::string Text;
    const char* Error;  // the start of the error after "FILE:"; empty: good
    std::size_t Steps;
  } cases[] = {
      {"# a line\n\nupload 'my fw.bin'  # comment\nreboot\n", "", 2},
      {"version\nconfig set DLPid=0x1ff Timeout=30\r\nverify 0 fw.bin\n", "", 3},
      {"version\nreboot", "", 2},
      {"label\nupload fw.bin\n", "", 2},
      {"upload fw.bin\nlabel 5A17\n", "2: label takes no argument", 0},
      {"upload fw.bin\nfrobnicate\n", "2: unknown command: frobnicate", 0},
      {"erase 1 0\n", "1: Size:", 0},
      {"upload\n", "1: upload takes 1 argument", 0},
      {"read 0 10 out.bin\n", "1: read is no step of a job", 0},
      {"job other.job\n", "1: job is no step of a job", 0},
      {"config set Nothing=1\n", "1: ", 0},
      {"upload \"fw.bin\n", "1: a quote is not closed", 0},
      {"# only a comment\n", " the job has no steps", 0},
      {std::string("version\nupload fw.bin") + '\0' + ".bak\n", "2: a zero byte in the line", 0},
      {"version\n# " + std::string(JobLineMax, 'x') + "\n", "2: a line longer than 4096 bytes", 0},
      // An image given for a job: a megabyte without a line end is not read whole.
      {std::string(1 << 20, '\x5A'), "1: a line longer than 4096 bytes", 0},
  };
  char pattern[] = "/tmp/kelvarin-job-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/a.job";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 40));
    std::ofstream(path, std::ios::binary) << c.Text;
    CliOptions job;
    const std::string error = LoadJob(path, job);
    if (c.Error[0] == 0) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(job.Steps.size(), c.Steps);
    } else {
      EXPECT_EQ(error.rfind(path + ":" + c.Error, 0), 0u) << error;
    }
  }
  CliOptions quoted;
  std::ofstream(path, std::ios::binary) << "upload 'my fw.bin'\n";
  ASSERT_EQ(LoadJob(path, quoted), "");
  EXPECT_EQ(quoted.Steps[0].Image, "my fw.bin");
  std::filesystem::remove_all(pattern);
}

// The whole line at once: three boxes, a job of upload, config set and reboot, and one row a box
// that says what each got.
TEST_F(Record, AJobOnThreeBoxesLeavesOneRightRowEach) {
  const std::string image = WriteImage("fw.bin", 3 * 0x1FFFC + 77, 3);
  for (int i = 0; i < 3; ++i) AddBox();
  const std::string job = Job("upload fw.bin\nconfig set DLPid=0x1ff Timeout=30\nreboot\n");
  // A port named as it is found from the station's folder is recorded as the device it is.
  const Ran ran = Run({"-p", Path("box0"), "-p", Path("box1"), "-p", "./box2", "job", job}, File());
  ASSERT_EQ(ran.Status, 0) << ran.Err;
  const std::vector<std::string> rows = Rows(File());
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> ports;
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    ports.insert(Field(row, "port"));
    EXPECT_EQ(Field(row, "result"), "ok");
    EXPECT_EQ(Number(row, "status"), 0);
    EXPECT_EQ(Field(row, "image"), "fw.bin");
    EXPECT_EQ(Number(row, "image_size"), 3 * 0x1FFFC + 77);
    EXPECT_EQ(Field(row, "image_sha256"), DigestOf(image));
    EXPECT_EQ(Number(row, "bytes"), 3 * 0x1FFFC + 77);
    EXPECT_FALSE(Field(row, "hardware_model").empty());
    EXPECT_FALSE(Field(row, "oui").empty());
    EXPECT_LT(Field(row, "started"), Field(row, "ended"));
    EXPECT_EQ(Count(row, "\"result\": \"ok\""), 5) << "the box, its three steps and the version";
    EXPECT_EQ(Field(row, "loader_version"), "5.6");
    EXPECT_NE(row.find("{\"step\": \"config set DLPid=0x1ff Timeout=30\""), std::string::npos);
  }
  EXPECT_EQ(ports, (std::set<std::string>{Path("box0"), Path("box1"), Path("box2")}));
  // Each box accepted the image and was told its configuration and to reboot.
  for (const auto& box : Boxes) EXPECT_EQ(Accepted(*box), 1);

  const Ran one = Run({"record", "--json", "--port", "./box2"}, File());
  ASSERT_EQ(LinesOf(one.Out).size(), 1u) << one.Out << one.Err;
  EXPECT_EQ(Field(one.Out, "port"), Path("box2"));
  const Ran failed = Run({"record", "--failed"}, File());
  EXPECT_EQ(failed.Out, "");
  const Ran summary = Run({"record", "--summary"}, File());
  EXPECT_NE(summary.Out.find("boxes: 3, ok: 3, yield: 100.0%"), std::string::npos) << summary.Out;
}

TEST_F(Record, AFailingStepEndsTheBoxsJobAndIsRecorded) {
  WriteImage("fw.bin", 1000, 1);
  BoxSim& box = AddBox();
  box.SetAnswer(boxsim::BoxCommand::VerifyApp, boxsim::Answer::Bad);
  const Ran ran =
      Run({"-p", Path("box0"), "job", Job("upload fw.bin\nverify-app\nreboot\n")}, File());
  EXPECT_EQ(ran.Status, 1);
  EXPECT_NE(ran.Err.find("line 2 (verify-app): Verify App fail"), std::string::npos) << ran.Err;
  const std::vector<std::string> rows = Rows(File());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Field(rows[0], "result"), "failed");
  EXPECT_EQ(Number(rows[0], "status"), 1);
  EXPECT_EQ(Count(rows[0], "{\"step\""), 3)
      << "version, upload, verify-app; reboot never ran: " << rows[0];
  for (const std::string& e : box.Events()) EXPECT_EQ(e.find("reboot"), std::string::npos) << e;
}

// The box sends the erase's OK twice: the copy is no answer to the step after it, which runs
// (every block of the upload goes out) or waits for its own answer (verify-app, never answered).
TEST_F(Record, ADoubledAnswerSettlesNoLaterStep) {
  const std::string image = WriteImage("fw.bin", 2 * 0x1FFFC + 5, 4);
  const struct {
    const char* Job;
    int Status;
    const char* Result;
    long long Bytes;
    const char* LastStep;
  } cases[] = {
      {"erase 0 1000\nupload fw.bin\n", 0, "ok", 2 * 0x1FFFC + 5,
       "{\"step\": \"upload fw.bin\", \"result\": \"ok\""},
      {"erase 0 1000\nverify-app\n", 5, "failed", 0,
       "{\"step\": \"verify-app\", \"result\": \"failed\", \"why\": \"Timeout!!\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Job);
    Boxes.clear();
    fs::remove(File());
    BoxSim& box = AddBox();
    box.SetDoubledWords({Reply::EraseOk});
    box.SetAnswer(boxsim::BoxCommand::VerifyApp, boxsim::Answer::Never);
    const Ran ran = Run({"--timeout", "2", "-v", "-p", Path("box0"), "job", Job(c.Job)}, File());
    EXPECT_EQ(ran.Status, c.Status) << ran.Err;
    EXPECT_NE(ran.Err.find("unexpected answer: ERASE OK"), std::string::npos) << ran.Err;
    const std::vector<std::string> rows = Rows(File());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Field(rows[0], "result"), c.Result) << rows[0];
    EXPECT_EQ(Number(rows[0], "bytes"), c.Bytes) << rows[0];
    EXPECT_NE(rows[0].find(c.LastStep), std::string::npos) << rows[0];
    if (c.Status == 0) {
      EXPECT_EQ(box.UploadedImage(), ReadBytes(image));
    }
  }
}

TEST_F(Record, ABadJobTouchesNoBox) {
  BoxSim& box = AddBox();
  const Ran ran = Run({"-p", Path("box0"), "job", Job("version\nupload missing.bin\n")}, File());
  EXPECT_EQ(ran.Status, 2);
  EXPECT_NE(ran.Err.find("line.job:2: open file error: missing.bin"), std::string::npos) << ran.Err;
  EXPECT_TRUE(box.Events().empty());
  EXPECT_FALSE(fs::exists(File())) << "no record was even begun";
  EXPECT_EQ(Run({"record"}, File()).Status, 2) << "a record that is not there is not an empty one";
}

// A station stopped mid-box: by Ctrl+C its row says so at once; killed, its row stays "running"
// and the next start on that station says what became of it.
TEST_F(Record, AStationStoppedMidUploadLeavesItsBoxInterrupted) {
  WriteImage("big.bin", 64 * 1024, 2);
  WriteImage("small.bin", 100, 3);
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    Boxes.clear();
    fs::remove(File());
    AddBox(9600);
    {
      CliProcess station({"--record", File(), "-p", Path("box0"), "upload", "big.bin"},
                         Dir.string());
      ASSERT_TRUE(station.WaitForErr("% sent", 20000)) << station.Err();
      station.Signal(signal);
      EXPECT_EQ(station.Wait(10000), signal == SIGINT ? 130 : 128 + SIGKILL);
    }
    std::vector<std::string> rows = Rows(File());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Field(rows[0], "result"), signal == SIGINT ? "interrupted" : "running");

    AddBox();
    EXPECT_EQ(Run({"-p", Path("box1"), "upload", "small.bin"}, File()).Status, 0);
    rows = Rows(File());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Field(rows[0], "result"), "interrupted");
    EXPECT_EQ(Number(rows[0], "status"), 130);
    if (signal == SIGINT) {
      EXPECT_NE(rows[0].find("{\"step\": \"upload big.bin\", \"result\": \"failed\""),
                std::string::npos)
          << rows[0];
    }
    EXPECT_EQ(Field(rows[1], "result"), "ok");
  }
  // The file names every box and station: its owner's alone.
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A scanner's line or a typed one is kept as the label it stands for; a misread that runs on is
// cut where a character begins, so that the label stays UTF-8.
TEST(LabelText, WhatIsTypedIsKeptAsTheLabel) {
  const std::string e = "\xC3\xA9";  // é
  std::string many;
  for (int i = 0; i < 100; ++i) many += e;
  const struct {
    std::string Typed, Kept;
  } cases[] = {
      {"5A17-004211", "5A17-004211"},
      {"  5A17-004211 \t", "5A17-004211"},
      {"5A17\x1B[2K-004211\x7F", "5A17[2K-004211"},
      {"   ", ""},
      {"Jos" + e, "Jos" + e},
      {many, many.substr(0, 128)},
      {"x" + many, "x" + many.substr(0, 126)},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanLabel(c.Typed), c.Kept) << c.Typed;
}

// The operator scans each box's label when the station asks, port by port in the order the
// boxes answer: each label lands on its own box, and the record finds the box by it. An empty
// line or Ctrl+D leaves a box without one, and the box goes on.
TEST_F(Record, LabelsTypedForTwoPortsLandOnTheirOwnBoxes) {
  WriteImage("fw.bin", 1000, 4);
  AddBox();
  AddBox();
  CliProcess::Setup setup;
  setup.Folder = Dir.string();
  setup.ErrColumns = 200;
  setup.InputOnTerminal = true;
  CliProcess station(
      {"--record", File(), "--label", "-p", Path("box0"), "-p", Path("box1"), "upload", "fw.bin"},
      setup);
  const std::string prompt = " box 1: label?";
  for (std::size_t asked = 1; asked <= 2; ++asked) {
    // The newest prompt names the port whose box is to be scanned now.
    std::size_t at = std::string::npos, count = 0;
    for (int wait = 0; wait < 400 && count < asked; wait += 1) {
      const std::string err = station.Err();
      count = 0;
      for (std::size_t p = err.find(prompt); p != std::string::npos; p = err.find(prompt, p + 1)) {
        ++count;
        at = p;
      }
      if (count < asked) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(count, asked) << station.Err();
    const std::string err = station.Err();
    const std::string port = err.substr(at - 4, 4);
    ASSERT_TRUE(port == "box0" || port == "box1") << err;
    station.TypeOnErrTerminal("5A17-" + port + "\n");
  }
  ASSERT_EQ(station.Wait(60000), 0) << station.Err();
  const std::vector<std::string> rows = Rows(File());
  ASSERT_EQ(rows.size(), 2u);
  for (const std::string& row : rows) {
    const std::string port = Field(row, "port");
    EXPECT_EQ(Field(row, "label"), "5A17-" + port.substr(port.size() - 4)) << row;
    EXPECT_EQ(Field(row, "result"), "ok") << row;
  }
  const Ran history = Run({"record", "--label", "5A17-box1", "--json"}, File());
  ASSERT_EQ(LinesOf(history.Out).size(), 1u) << history.Out;
  EXPECT_EQ(Field(history.Out, "port"), Path("box1"));

  for (const std::string skip : {"\n", "\x04"}) {
    SCOPED_TRACE(::testing::PrintToString(skip));
    CliProcess one({"--record", File(), "--label", "-p", Path("box0"), "upload", "fw.bin"}, setup);
    ASSERT_TRUE(one.WaitForErr("box0 box 1: label?", 20000)) << one.Err();
    one.TypeOnErrTerminal(skip);
    EXPECT_EQ(one.Wait(60000), 0) << one.Err();
  }
  const std::vector<std::string> all = Rows(File());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(Field(all[2], "label"), "");
  EXPECT_EQ(Field(all[3], "label"), "");
  EXPECT_EQ(Field(all[3], "result"), "ok");
}

// A supervisor follows the line's file: each box that two other station processes end appears
// once, as it ends; what ended before the follow began does not.
TEST_F(Record, AFollowSeesEachBoxTwoStationsEndOnce) {
  WriteImage("fw.bin", 1000, 4);
  AddBox();
  AddBox();
  ASSERT_EQ(Run({"-p", Path("box0"), "upload", "fw.bin"}, File()).Status, 0);
  CliProcess follow({"--record", File(), "record", "--follow", "--json"}, Dir.string());
  ASSERT_TRUE(follow.WaitForErr("Ctrl+C ends", 10000)) << follow.Err();
  std::this_thread::sleep_for(300ms);
  CliProcess a({"--record", File(), "-p", Path("box0"), "upload", "fw.bin"}, Dir.string());
  CliProcess b({"--record", File(), "-p", Path("box1"), "upload", "fw.bin"}, Dir.string());
  EXPECT_EQ(a.Wait(30000), 0) << a.Err();
  EXPECT_EQ(b.Wait(30000), 0) << b.Err();
  FollowedLines(follow, 2, 5000);
  // Time for a box shown twice to show.
  std::this_thread::sleep_for(1s);
  follow.Signal(SIGINT);
  EXPECT_EQ(follow.Wait(10000), 0) << follow.Err();
  const std::vector<std::string> lines = LinesOf(follow.Out());
  ASSERT_EQ(lines.size(), 2u) << follow.Out();
  std::set<std::string> ports;
  for (const std::string& line : lines) {
    ports.insert(Field(line, "port"));
    EXPECT_EQ(Field(line, "result"), "ok") << line;
    EXPECT_NE(line.find("{\"step\": \"upload fw.bin\", \"result\": \"ok\""), std::string::npos)
        << line;
  }
  EXPECT_EQ(ports, (std::set<std::string>{Path("box0"), Path("box1")}));
}

// PCs cloned from one image share a host name: a station marks only what its own dead processes
// left running, a process by its id and its start (a container's pid 1 is always 1).
TEST_F(Record, AStationMarksOnlyItsOwnDeadProcessesRows) {
  AddBox();
  CliProcess::Setup setup;
  setup.Folder = Dir.string();
  setup.Environment = {"XDG_DATA_HOME=" + Path("data")};
  const auto erase = [&] {
    CliProcess station({"--record", File(), "-p", Path("box0"), "erase", "0", "1000"}, setup);
    EXPECT_EQ(station.Wait(20000), 0) << station.Err();
  };
  erase();
  std::string id;
  std::getline(std::ifstream(Path("data") + "/kelvarin/station-id"), id);
  ASSERT_EQ(id.size(), 32u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const auto insert = [&](const std::string& rowId, const std::string& stationId) {
    return "INSERT INTO boxes (id, station, port, adapter, started, ended, result, status, why,"
           " loader_version, hardware_model, hardware_version, oui, image, image_size,"
           " image_sha256, bytes, pid, station_id, process_start) VALUES ('" +
           rowId + "', '" + host +
           "', 'ttyUSB9', '', '2026-12-01T08:00:00.000Z', '', 'running', 0,"
           " '', '', '', '', '', '', 0, '', 0, 1, '" +
           stationId + "', 'not-its-start');";
  };
  const std::string sql = insert("mine", id) + insert("a-clones", std::string(32, 'f'));
  ASSERT_EQ(std::system(("sqlite3 " + File() + " \"" + sql + "\"").c_str()), 0);
  erase();
  std::map<std::string, std::string> results;
  for (const std::string& row : Rows(File()))
    if (Field(row, "port") == "ttyUSB9") results[Field(row, "station_id")] = Field(row, "result");
  EXPECT_EQ(results[id], "interrupted") << "pid 1 runs, but not the process that wrote the row";
  EXPECT_EQ(results[std::string(32, 'f')], "running") << "another station's box";
}

// The box's line and the done event tell the whole box, every step's bytes and time, and on a
// log that is no terminal the line names the step that failed.
TEST_F(Record, TheBoxsLineTellsTheWholeBox) {
  WriteImage("fw.bin", 0x1FFFC + 9, 6);
  AddBox();
  AddBox().SetAnswer(boxsim::BoxCommand::VerifyApp, boxsim::Answer::Bad);
  const std::string job = Job("upload fw.bin\nverify-app\n");
  const Ran plain = Run({"-p", Path("box0"), "-p", Path("box1"), "job", job}, File());
  EXPECT_EQ(plain.Status, 1);
  const std::string bytes = std::to_string(0x1FFFC + 9) + " bytes";
  const auto line = [&](const std::string& port) {
    for (const std::string& l : LinesOf(plain.Err))
      if (l.rfind(Path(port) + " box 1: ", 0) == 0) return l;
    return std::string();
  };
  EXPECT_NE(line("box0").find("box 1: ok, " + bytes), std::string::npos) << plain.Err;
  EXPECT_NE(line("box1").find("box 1: failed, " + bytes), std::string::npos) << plain.Err;
  EXPECT_NE(line("box1").find(": line 2 (verify-app): Verify App fail"), std::string::npos)
      << plain.Err;
  EXPECT_EQ(Count(plain.Err, "Verify App fail"), 1) << "told once: " << plain.Err;
  const Ran json = Run({"--json", "-p", Path("box0"), "job", job}, File());
  EXPECT_EQ(Number(EventLine(json.Out, Path("box0"), "done"), "bytes"), 0x1FFFC + 9) << json.Out;
  // A single command's row names its step as typed and counts what it moved, a read too.
  fs::remove(File());
  ASSERT_EQ(Run({"-p", Path("box0"), "read", "0", "3000", "flash.bin"}, File()).Status, 0);
  const std::vector<std::string> rows = Rows(File());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Number(rows[0], "bytes"), 0x3000) << rows[0];
  EXPECT_NE(rows[0].find("{\"step\": \"read 0 3000 flash.bin\", \"result\": \"ok\""),
            std::string::npos)
      << rows[0];
}

// The local file cannot be opened when the station starts (its folder cannot be made): the
// station goes on, and boxes are recorded once it can be.
TEST_F(Record, ALocalFileThatCannotBeOpenedAtFirstIsTriedAgain) {
  WriteImage("fw.bin", 500, 2);
  BoxSim& box = AddBox();
  std::ofstream(Path("sub")) << "a file where the folder should be";
  const std::string file = Path("sub") + "/record.sqlite";
  CliProcess station({"--record", file, "--repeat", "-v", "-p", Path("box0"), "upload", "fw.bin"},
                     Dir.string());
  ASSERT_TRUE(station.WaitForErr("box 1: ok", 20000)) << station.Err();
  EXPECT_NE(station.Err().find("record: can't write " + file), std::string::npos) << station.Err();
  fs::remove(Path("sub"));
  box.TakeBoxAway();
  ASSERT_TRUE(station.WaitForErr("box gone", 10000)) << station.Err();
  box.BringNewBox();
  ASSERT_TRUE(station.WaitForErr("box 2: ok", 20000)) << station.Err();
  station.Signal(SIGINT);
  station.Wait(10000);
  // Box 2 is recorded; box 1's rows too when they still waited in the recorder's queue.
  const std::vector<std::string> rows = Rows(file);
  ASSERT_GE(rows.size(), 1u) << station.Err();
  ASSERT_LE(rows.size(), 2u) << station.Err();
  EXPECT_EQ(Field(rows.back(), "result"), "ok");
}

// Progress on a log that is no terminal: nothing held the output up, so nothing says it was,
// and each transfer's last line says all of it went.
TEST_F(Record, ProgressOnALogEndsAtEveryByte) {
  WriteImage("fw.bin", 3 * 0x1FFFC + 17, 3);
  AddBox(460800);
  AddBox(460800);
  const Ran ran =
      Run({"-p", Path("box0"), "-p", Path("box1"), "job", Job("upload fw.bin\nverify 0 fw.bin\n")},
          File());
  ASSERT_EQ(ran.Status, 0) << ran.Err;
  EXPECT_EQ(ran.Err.find("held up"), std::string::npos) << ran.Err;
  for (const std::string port : {"box0", "box1"}) {
    std::string sent, received;
    for (const std::string& l : LinesOf(ran.Err)) {
      if (l.rfind(Path(port) + " ", 0) != 0) continue;
      if (l.find("% sent") != std::string::npos) sent = l;
      if (l.find("% received") != std::string::npos) received = l;
    }
    EXPECT_NE(sent.find(" 100% sent"), std::string::npos) << sent;
    EXPECT_NE(received.find(" 100% received"), std::string::npos) << received;
  }
}

// A step after run-app waits for the loader; a loader that does not come back ends the box's job
// at its deadline, even on a station that otherwise waits for ever.
TEST_F(Record, ALoaderThatDoesNotComeBackEndsTheBoxsJob) {
  AddBox();  // the application, once started, runs until a power cycle
  CliProcess station({"--record", File(), "--repeat", "--wait", "1", "-p", Path("box0"), "job",
                      Job("run-app\nverify-boot\n")},
                     Dir.string());
  ASSERT_TRUE(station.WaitForErr("box 1: no loader", 20000)) << station.Err();
  EXPECT_NE(station.Err().find("line 2 (verify-boot): no answer from the loader within 1 s"),
            std::string::npos)
      << station.Err();
  station.Signal(SIGINT);
  station.Wait(10000);
  const std::vector<std::string> rows = Rows(File());
  ASSERT_GE(rows.size(), 1u);
  EXPECT_EQ(Field(rows[0], "result"), "failed");
  EXPECT_EQ(Number(rows[0], "status"), 4);
  EXPECT_NE(rows[0].find("{\"step\": \"run-app\", \"result\": \"ok\""), std::string::npos);
}

// An address libpq cannot read is refused before anything is done, and whatever it holds, its
// password is printed nowhere: libpq's own message would quote it.
TEST_F(Record, AServerAddressThatCannotBeReadIsNeverPrinted) {
  AddBox();
  WriteImage("fw.bin", 100, 1);
  const struct {
    const char* Address;
    const char* Said;
  } cases[] = {
      {"postgresql://kel:S3cretPw@[::1/db", "cannot be read"},
      {"postgresql://kel:S3cret%zzPw@localhost/db", "cannot be read"},
      {"postgresql://kel:S3cretPw@localhost/db?sslmod=require", "(no such key: sslmod)"},
      {"host=localhost password=S3cretPw Pw", "cannot be read"},
      {"host=localhost passwrd=S3cretPw", "(no such key: passwrd)"},
      {"host='localhost password=S3cretPw", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"record"},
                                                 {"--json", "record"},
                                                 {"record", "--summary"},
                                                 {"-v", "-p", Path("box0"), "upload", "fw.bin"}}) {
      const Ran ran = Run(args, c.Address);
      EXPECT_EQ(ran.Status, 2);
      EXPECT_NE(ran.Err.find(c.Said), std::string::npos) << ran.Err;
      EXPECT_EQ((ran.Out + ran.Err).find("S3cret"), std::string::npos) << ran.Out << ran.Err;
    }
  }
  EXPECT_TRUE(Boxes[0]->Events().empty()) << "no box is touched";
}

// A line's server: started for these tests alone, as an unprivileged user.
class RecordServer : public Record {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/kelvarin-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    Folder = pattern;
    chmod(pattern, 0755);
    Conninfo = Server("start");
  }
  static void TearDownTestSuite() {
    if (Folder.empty()) return;
    Server("stop");
    fs::remove_all(Folder);
  }
  void SetUp() override {
    Record::SetUp();
    if (Conninfo.empty()) GTEST_SKIP() << "no PostgreSQL server could be started";
  }
  // The script's first line of output: the connection string on start.
  static std::string Server(const std::string& action) {
    const std::string command = std::string(KELVARIN_SOURCE_DIR) + "/tests/tools/pg_server.sh " +
                                action + " " + Folder + "/server nobody";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    std::string text = got ? line : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return status == 0 ? text : std::string();
  }
  static std::string Folder;
  static std::string Conninfo;
};
std::string RecordServer::Folder;
std::string RecordServer::Conninfo;

// A line's server that holds the record's first schema is brought up to date by the first station
// that opens it: every row stays, and a box found by its label is one written since.
TEST_F(RecordServer, AFirstSchemaServerIsUpgradedKeepingEveryRow) {
  const std::string database = Conninfo + " dbname=kelvarin_v1";
  const std::string v1 =
      "CREATE TABLE kelvarin_schema (version INTEGER NOT NULL); INSERT INTO kelvarin_schema"
      " VALUES (1); CREATE TABLE boxes (id TEXT PRIMARY KEY, station TEXT NOT NULL, port TEXT"
      " NOT NULL, adapter TEXT NOT NULL, started TEXT NOT NULL, ended TEXT NOT NULL, result TEXT"
      " NOT NULL, status INTEGER NOT NULL, why TEXT NOT NULL, loader_version TEXT NOT NULL,"
      " hardware_model TEXT NOT NULL, hardware_version TEXT NOT NULL, oui TEXT NOT NULL, image"
      " TEXT NOT NULL, image_size BIGINT NOT NULL, image_sha256 TEXT NOT NULL, bytes BIGINT NOT"
      " NULL, pid BIGINT NOT NULL); CREATE TABLE steps (box_id TEXT NOT NULL REFERENCES boxes"
      " (id) ON DELETE CASCADE, n INTEGER NOT NULL, step TEXT NOT NULL, result TEXT NOT NULL,"
      " why TEXT NOT NULL, seconds DOUBLE PRECISION NOT NULL, PRIMARY KEY (box_id, n)); INSERT"
      " INTO boxes VALUES ('old', 'host', 'ttyUSB0', '', '2026-12-01T08:00:00.000Z',"
      " '2026-12-01T08:01:00.000Z', 'ok', 0, '', '5.6', 'M', 'V', 'O', 'fw.bin', 10, 'abc', 10,"
      " 42); INSERT INTO steps VALUES ('old', 0, 'upload fw.bin', 'ok', '', 1.0);";
  ASSERT_EQ(std::system(("psql -q \"" + Conninfo +
                         "\" -c 'DROP DATABASE IF EXISTS kelvarin_v1'"
                         " -c 'CREATE DATABASE kelvarin_v1' >/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("psql -q \"" + database + "\" -c \"" + v1 + "\" >/dev/null").c_str()), 0);
  const auto store = PostgresRecord(database);
  std::string why;
  ASSERT_TRUE(store->Open(why)) << why;
  BoxRecord next;
  next.Id = "new";
  next.Station = "host";
  next.Port = "ttyUSB1";
  next.Started = "2026-12-09T08:00:00.000Z";
  next.Result = "ok";
  next.Label = "5A17-004211";
  next.Steps = {{"erase 0 1000", "ok", "", 0.5}};
  ASSERT_TRUE(store->Put(next, why)) << why;
  std::vector<BoxRecord> rows;
  ASSERT_TRUE(store->Rows({}, true, rows, why)) << why;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ImageSha256, "abc");
  ASSERT_EQ(rows[0].Steps.size(), 1u);
  EXPECT_EQ(rows[0].Label, "");
  RecordFilter byLabel;
  byLabel.Label = "5A17-004211";
  rows.clear();
  ASSERT_TRUE(store->Rows(byLabel, true, rows, why)) << why;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Id, "new");
  EXPECT_EQ(rows[0].Steps.size(), 1u);
}

// A supervisor follows the line's server: the stations' boxes appear as they end, each once, from
// the server's notices; a server restarted meanwhile is followed again, without a restart.
TEST_F(RecordServer, AFollowSeesEachBoxOnceAndOutlivesAServerRestart) {
  WriteImage("fw.bin", 1000, 4);
  AddBox();
  AddBox();
  CliProcess follow({"--record", Conninfo, "record", "--follow", "--json"}, Dir.string());
  ASSERT_TRUE(follow.WaitForErr("Ctrl+C ends", 10000)) << follow.Err();
  std::this_thread::sleep_for(300ms);
  CliProcess a({"--record", Conninfo, "-p", Path("box0"), "upload", "fw.bin"}, Dir.string());
  CliProcess b({"--record", Conninfo, "-p", Path("box1"), "upload", "fw.bin"}, Dir.string());
  EXPECT_EQ(a.Wait(30000), 0) << a.Err();
  EXPECT_EQ(b.Wait(30000), 0) << b.Err();
  EXPECT_EQ(FollowedLines(follow, 2, 5000).size(), 2u) << follow.Out();

  Server("stop");
  ASSERT_TRUE(follow.WaitForErr("trying again", 10000)) << follow.Err();
  ASSERT_FALSE(Server("start").empty());
  ASSERT_TRUE(follow.WaitForErr("can be read again", 15000)) << follow.Err();
  EXPECT_EQ(Run({"-p", Path("box1"), "upload", "fw.bin"}, Conninfo).Status, 0);
  FollowedLines(follow, 3, 5000);
  std::this_thread::sleep_for(1s);
  follow.Signal(SIGINT);
  EXPECT_EQ(follow.Wait(10000), 0) << follow.Err();
  const std::vector<std::string> lines = LinesOf(follow.Out());
  ASSERT_EQ(lines.size(), 3u) << follow.Out();
  std::multiset<std::string> ports;
  for (const std::string& line : lines) ports.insert(Field(line, "port"));
  EXPECT_EQ(ports, (std::multiset<std::string>{Path("box0"), Path("box1"), Path("box1")}));
}

TEST_F(RecordServer, TwoStationsWriteToOneServer) {
  WriteImage("fw.bin", 2 * 0x1FFFC, 5);
  AddBox();
  AddBox();
  CliProcess first({"--record", Conninfo, "-p", Path("box0"), "upload", "fw.bin"}, Dir.string());
  CliProcess second({"--record", Conninfo, "-p", Path("box1"), "upload", "fw.bin"}, Dir.string());
  EXPECT_EQ(first.Wait(30000), 0) << first.Err();
  EXPECT_EQ(second.Wait(30000), 0) << second.Err();
  std::set<std::string> ports;
  for (const std::string& row : Rows(Conninfo)) {
    if (Field(row, "port").rfind(Dir.string(), 0) != 0) continue;  // another test's
    ports.insert(Field(row, "port"));
    EXPECT_EQ(Field(row, "result"), "ok");
  }
  EXPECT_EQ(ports, (std::set<std::string>{Path("box0"), Path("box1")}));
}

// The README's role for stations: rows, but not the schema. Once the schema is there, a station
// records with it; it cannot drop the record.
TEST_F(RecordServer, AStationRoleThatMayOnlyWriteRowsWillDo) {
  ASSERT_EQ(Run({"record"}, Conninfo).Status, 0) << "the schema is made by the tool";
  const std::string psql = "psql -q -v ON_ERROR_STOP=1 \"" + Conninfo + "\" -c ";
  ASSERT_EQ(
      std::system((psql + "\"DROP ROLE IF EXISTS station; CREATE ROLE station LOGIN; GRANT SELECT,"
                          " INSERT, UPDATE ON boxes, steps, kelvarin_schema TO station\"")
                      .c_str()),
      0);
  std::string station = Conninfo;
  station.replace(station.find("user=kelvarin"), 13, "user=station");
  WriteImage("fw.bin", 3000, 9);
  AddBox();
  const Ran ran = Run({"-p", Path("box0"), "upload", "fw.bin"}, station);
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  EXPECT_EQ(ran.Err.find("record:"), std::string::npos) << ran.Err;
  int mine = 0;
  for (const std::string& row : Rows(station)) mine += Field(row, "port") == Path("box0");
  EXPECT_EQ(mine, 1);
  const std::string drop = "psql -q \"" + station + "\" -c \"DROP TABLE steps\" 2>/dev/null";
  EXPECT_NE(std::system(drop.c_str()), 0);
}

// A box whose station was killed while the server was away: its row reaches the server with its
// end once a station starts again and finds the server.
TEST_F(RecordServer, AStationKilledWhileTheServerIsAwayIsInterruptedOnTheServer) {
  WriteImage("big.bin", 64 * 1024, 2);
  AddBox(9600);
  Server("stop");
  CliProcess::Setup setup;
  setup.Folder = Dir.string();
  setup.Environment = {"XDG_DATA_HOME=" + Path("data")};
  {
    CliProcess station({"--record", Conninfo, "-p", Path("box0"), "upload", "big.bin"}, setup);
    ASSERT_TRUE(station.WaitForErr("% sent", 20000)) << station.Err();
    station.Signal(SIGKILL);
    station.Wait(5000);
  }
  ASSERT_FALSE(Server("start").empty());
  CliProcess next({"--record", Conninfo, "--wait", "1", "-p", Path("box0"), "version"}, setup);
  next.Wait(20000);
  int interrupted = 0;
  for (const std::string& row : Rows(Conninfo))
    interrupted += Field(row, "port") == Path("box0") && Field(row, "result") == "interrupted";
  EXPECT_EQ(interrupted, 1) << next.Err();
}

// What a terminal shows in the end of what was written to it: text, line ends, and the moves
// the progress block makes (cursor up, erase below, erase to the line's end).
std::vector<std::string> Screen(const std::string& written) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\033' && i + 1 < written.size() && written[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < written.size() && std::isdigit(static_cast<unsigned char>(written[end]))) ++end;
      const int n = end > i + 2 ? std::atoi(written.c_str() + i + 2) : 1;
      const char what = end < written.size() ? written[end] : 0;
      if (what == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(n));
      if (what == 'J' || what == 'K') rows[row].resize(std::min(rows[row].size(), column));
      if (what == 'J') rows.resize(row + 1);
      i = end;
    } else {
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  return rows;
}

// The server goes away while the progress block is drawn: what the record says of it stays on
// the operator's terminal, above the block, not under its next redraw.
TEST_F(RecordServer, TheServerAwayWarningStaysOnTheTerminal) {
  WriteImage("fw.bin", 12000, 3);
  AddBox(19200);
  AddBox(19200);
  CliProcess::Setup setup{Dir.string(), {"XDG_DATA_HOME=" + Path("data")}, 80};
  CliProcess station(
      {"--record", Conninfo, "-p", Path("box0"), "-p", Path("box1"), "upload", "fw.bin"}, setup);
  ASSERT_TRUE(station.WaitForErr("% sent", 20000)) << station.Err();
  Server("stop");
  EXPECT_EQ(station.Wait(30000), 0) << station.Err();
  ASSERT_FALSE(Server("start").empty());
  std::string shown;
  for (const std::string& row : Screen(station.Err())) shown += row + "\n";
  EXPECT_NE(shown.find("rows are kept in " + Path("data")), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 rows wait for the server in " + Path("data")), std::string::npos)
      << shown;
}

// An image whose name is not UTF-8: the server takes the row (it refuses such text), and what
// record prints of it, from the server and from a file, is JSON that any reader takes.
TEST_F(RecordServer, ANameThatIsNotUtf8IsRecordedRecognisably) {
  const std::string name = "fw\xE9.bin";
  WriteImage(name, 700, 4);
  AddBox();
  CliProcess::Setup setup{Dir.string(), {"XDG_DATA_HOME=" + Path("data")}};
  for (const std::string& where : {Conninfo, File()}) {
    SCOPED_TRACE(where);
    CliProcess station({"--record", where, "-p", Path("box0"), "upload", name}, setup);
    EXPECT_EQ(station.Wait(20000), 0) << station.Err();
    EXPECT_EQ(station.Err().find("record:"), std::string::npos) << station.Err();
    const Ran printed = Run({"record", "--json", "--port", Path("box0")}, where);
    ASSERT_EQ(printed.Status, 0) << printed.Err;
    EXPECT_NE(printed.Out.find("\"image\": \"fw\\\\xE9.bin\""), std::string::npos) << printed.Out;
    std::ofstream(Path("rows.json")) << printed.Out;
    const std::string parse =
        "python3 -c 'import json,sys; [json.loads(l) for l in sys.stdin]' < " + Path("rows.json");
    EXPECT_EQ(std::system(parse.c_str()), 0) << printed.Out;
  }
}

// The server goes away mid-box and the box ends well: its row waits in the local file. The next
// start sends it before it marks what dead processes left running, so the server says "ok".
TEST_F(RecordServer, ABoxThatEndedWhileTheServerWasAwayIsNotMarkedInterrupted) {
  WriteImage("fw.bin", 6000, 7);
  AddBox(9600);
  CliProcess::Setup setup;
  setup.Folder = Dir.string();
  setup.Environment = {"XDG_DATA_HOME=" + Path("data")};
  {
    CliProcess station({"--record", Conninfo, "-p", Path("box0"), "upload", "fw.bin"}, setup);
    ASSERT_TRUE(station.WaitForErr("% sent", 20000)) << station.Err();
    Server("stop");
    EXPECT_EQ(station.Wait(30000), 0) << station.Err();
    EXPECT_NE(station.Err().find("1 row waits for the server in " + Path("data") +
                                 "/kelvarin/record.sqlite"),
              std::string::npos)
        << station.Err();
  }
  ASSERT_FALSE(Server("start").empty());
  CliProcess next({"--record", Conninfo, "--wait", "1", "-p", Path("box0"), "version"}, setup);
  next.Wait(20000);
  int ok = 0, other = 0;
  for (const std::string& row : Rows(Conninfo)) {
    if (Field(row, "port") != Path("box0")) continue;
    ++(Field(row, "result") == "ok" ? ok : other);
  }
  EXPECT_EQ(ok, 1) << next.Err();
  EXPECT_EQ(other, 0);
}

// A table another session keeps locked holds no station: the box is served, the row kept
// locally after a bounded wait, and the station ends.
TEST_F(RecordServer, ALockedTableHoldsNothingUp) {
  ASSERT_EQ(Run({"record"}, Conninfo).Status, 0) << "the schema is there";
  const std::string lock = "psql -q \"" + Conninfo +
                           "\" -c \"BEGIN; LOCK TABLE boxes; SELECT pg_sleep(40); COMMIT;\""
                           " >/dev/null 2>&1 & echo $!";
  std::FILE* pipe = popen(lock.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char pid[32] = {};
  ASSERT_NE(std::fgets(pid, sizeof pid, pipe), nullptr);
  pclose(pipe);
  std::this_thread::sleep_for(1s);  // the lock is taken
  WriteImage("fw.bin", 3000, 8);
  AddBox();
  CliProcess::Setup setup;
  setup.Folder = Dir.string();
  setup.Environment = {"XDG_DATA_HOME=" + Path("data")};
  const auto start = std::chrono::steady_clock::now();
  CliProcess station({"--record", Conninfo, "-p", Path("box0"), "upload", "fw.bin"}, setup);
  EXPECT_EQ(station.Wait(60000), 0) << station.Err();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string release = "psql -q \"" + Conninfo +
                              "\" -c \"SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                              " WHERE query LIKE '%pg_sleep(40)%' AND pid <> pg_backend_pid()\""
                              " >/dev/null; kill " +
                              std::string(pid) + " 2>/dev/null";
  EXPECT_EQ(std::system(release.c_str()), 0);
  EXPECT_LT(took, 35s) << "the station waited for the lock";
  EXPECT_NE(station.Err().find("rows are kept in " + Path("data") + "/kelvarin/record.sqlite"),
            std::string::npos)
      << station.Err();
  EXPECT_EQ(Accepted(*Boxes[0]), 1);
}

// Rows made while the server is away are kept in the local file and reach the server once it is
// back, while the station runs, and none twice.
TEST_F(RecordServer, RowsKeptWhileTheServerIsAwayArriveOnce) {
  WriteImage("fw.bin", 5000, 6);
  BoxSim& box = AddBox();
  Server("stop");
  CliProcess::Setup setup;
  setup.Folder = Dir.string();
  setup.Environment = {"XDG_DATA_HOME=" + Path("data")};
  // A password given in the text is never shown, whatever goes wrong.
  CliProcess station({"--record", Conninfo + " password=s3cret", "--repeat", "-v", "-p",
                      Path("box0"), "upload", "fw.bin"},
                     setup);
  ASSERT_TRUE(
      station.WaitForErr("rows are kept in " + Path("data") + "/kelvarin/record.sqlite", 20000))
      << station.Err();
  ASSERT_TRUE(station.WaitForErr("box 1: ok", 20000)) << station.Err();
  // The next box comes while the server is still away.
  box.TakeBoxAway();
  ASSERT_TRUE(station.WaitForErr("box gone", 10000)) << station.Err();
  box.BringNewBox();
  ASSERT_TRUE(station.WaitForErr("box 2: ok", 20000)) << station.Err();
  ASSERT_FALSE(Server("start").empty());
  EXPECT_TRUE(station.WaitForErr("can be reached; 2 rows kept meanwhile sent", 20000))
      << station.Err();
  station.Signal(SIGINT);
  station.Wait(10000);
  EXPECT_EQ(Count(station.Err(), "rows are kept"), 1) << "said once, not per box";
  EXPECT_EQ(station.Err().find("s3cret"), std::string::npos) << station.Err();

  const auto mine = [&] {
    int n = 0;
    for (const std::string& row : Rows(Conninfo))
      n += Field(row, "port") == Path("box0") && Field(row, "result") == "ok";
    return n;
  };
  EXPECT_EQ(mine(), 2);
  // A later start finds nothing left to send, and sends nothing twice.
  CliProcess later({"--record", Conninfo, "-p", Path("box0"), "--wait", "1", "version"}, setup);
  later.Wait(20000);
  EXPECT_EQ(mine(), 2);
}

}  // namespace
