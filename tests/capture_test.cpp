#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "capture/CameraAddress.h"
#include "capture/CameraSource.h"
#include "capture/FrameLimits.h"
#include "support/CameraSourceTest.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"

extern char** environ;
extern "C" {
#include <libavutil/log.h>
}

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPoll(5);
constexpr milliseconds kServerStartLimit(5000);

bool WaitUntil(const std::function<bool()>& condition, milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A small motion-JPEG video whose frames are filled with these grey levels.
void MakeVideo(const std::string& path, const std::vector<int>& levels, cv::Size size, double fps) {
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
  ASSERT_TRUE(writer.isOpened());
  for (int level : levels) writer.write(cv::Mat(size, CV_8UC3, cv::Scalar::all(level)));
}

// The grey levels of a grabbed frame file: lowest and highest of all bytes.
struct Levels {
  double low = -1;
  double high = -1;
  bool Uniform(double tolerance) const { return low >= 0 && high - low <= tolerance; }
  double Mid() const { return (low + high) / 2; }
};

Levels ReadLevels(const std::string& path) {
  Levels levels;
  const cv::Mat image = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (!image.empty()) cv::minMaxLoc(image, &levels.low, &levels.high);
  return levels;
}

// The camera imitation serves only its first client and then stops listening.
bool ServerUp(int port) { return LoopbackPortUp(port, true); }

// An HTTP motion-JPEG camera imitated by ffmpeg, looping a video file.
// Killed when it goes out of scope, whatever the test did.
class MjpegCamera {
public:
  MjpegCamera(const std::string& video, int port) : port_(port) {
    const std::string url = Url();
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "quiet", "-re",
                                     "-stream_loop", "-1", "-i", video, "-c:v", "mjpeg",
                                     "-q:v", "5", "-f", "mpjpeg", "-listen", "1", url};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    up_ = pid_ > 0 && WaitUntil([this] { return ServerUp(port_); }, kServerStartLimit);
  }
  ~MjpegCamera() { Kill(); }

  bool Up() const { return up_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cam.mjpg"; }
  void Freeze() { kill(pid_, SIGSTOP); }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  int port_;
  pid_t pid_ = -1;
  bool up_ = false;
};

class CaptureTest : public CameraSourceTest {
protected:
  CaptureTest() {
    timings_.streamReadTimeoutMs = 1000;
  }

  // Grabs the next frame the camera delivers; its levels, or low -1 when
  // none came within the limit.
  Levels GrabNext(milliseconds limit = milliseconds(3000)) {
    if (!WaitUntil([this] { return vision_.HasNewFrame(); }, limit)) return {};
    if (!vision_.GrabFrameToFile(frameFile_)) return {};
    return ReadLevels(frameFile_);
  }
};
} // namespace

TEST_F(CaptureTest, CameraNumbersWithoutADeviceFailQuicklyAndLeaveNothing) {
  const auto start = Clock::now();
  for (int32_t number : {0, 1, -1, INT32_MAX}) EXPECT_FALSE(vision_.OpenCamera(number, url_)) << number;
  EXPECT_LT(Since(start).count(), 2000);
  EXPECT_EQ(GetTickCount(), 0u);  // no settling wait after a failure
  EXPECT_FALSE(vision_.HasNewFrame());
  EXPECT_FALSE(vision_.GrabFrameToFile(frameFile_));
  struct stat st {};
  EXPECT_NE(stat(frameFile_.c_str(), &st), 0);
}

TEST(CameraAddress, MessagesNameTheCameraButNoPassword) {
  TempDir noDevices;
  for (const auto& [number, address, text] : std::vector<std::tuple<int, std::string, std::string>>{
           {0, "rtsp://admin:s3cr:et@192.0.2.7/live?x=a@b", "映像アドレス rtsp://admin:***@192.0.2.7/live?x=a@b"},
           {0, "http://cam.local/a:b@c", "映像アドレス http://cam.local/a:b@c"},
           {-1, "", "カメラ番号 -1 (この番号の映像機器が見つかりません)"},
           {2, "", "カメラ番号 2 (この番号の映像機器が見つかりません)"}})
    EXPECT_EQ(DescribeCamera(number, address, noDevices.Path()), text);
  // FFmpeg's log lines quote the address they were given.
  for (const auto& [line, shown] : std::vector<std::pair<std::string, std::string>>{
           {"[tcp] Connection to rtsp://u:p@h:554/a failed\n", "[tcp] Connection to rtsp://u:***@h:554/a failed\n"},
           {"'rtsps://a:b@x' and 'rtsp://c:d@y/z'", "'rtsps://a:***@x' and 'rtsp://c:***@y/z'"},
           {"no address: a:b@c ://", "no address: a:b@c ://"}})
    EXPECT_EQ(TextWithoutPasswords(line), shown);
  // Which addresses the stream reader takes rather than the MJPEG reader or a file.
  for (const auto& [address, stream] : std::vector<std::pair<std::string, bool>>{
           {"rtsp://cam/1", true}, {"RTSPS://cam/1", true}, {"srt://cam:9000", true},
           {"http://cam/video.mjpg", false}, {"HTTP://cam/", false}, {"file:///v.mp4", false},
           {"/home/v.mp4", false}, {"://x", false}})
    EXPECT_EQ(IsStreamCameraAddress(address), stream) << address;
}

TEST_F(CaptureTest, CloseBeforeAnyOpenAndTwiceDoesNothing) {
  vision_.CloseCamera();
  vision_.CloseCamera();
  EXPECT_FALSE(vision_.HasNewFrame());
  EXPECT_FALSE(vision_.GrabFrameToFile(frameFile_));
}

TEST_F(CaptureTest, VideoFilePlaysAtItsRateLoopsAndOpensAgainAfterClose) {
  const std::vector<int> levels = {0, 30, 60, 90, 120, 150, 180, 210};
  const std::string video = dir_.File("levels.avi");
  MakeVideo(video, levels, cv::Size(160, 120), 20.0);
  url_ = video;

  // A reference from an earlier run must not survive a successful open.
  cv::Mat still(120, 160, CV_8UC3, cv::Scalar::all(99));
  ASSERT_TRUE(cv::imwrite(dir_.File("still.bmp"), still));
  ASSERT_TRUE(vision_.LoadFrame(dir_.File("still.bmp")));
  vision_.ConvertToGrey();
  vision_.Binarize(-1);
  vision_.DetectMotion(4, 0);
  vision_.DetectMotion(4, 40);
  ASSERT_EQ(vision_.StoredReferences(), 2u);

  ASSERT_TRUE(vision_.OpenCamera(0, url_));
  EXPECT_EQ(GetTickCount(), kCameraSettleMs);
  EXPECT_TRUE(vision_.ReferenceImage().empty());
  EXPECT_EQ(vision_.StoredReferences(), 0u);
  // A frame is there as soon as the open returns.
  EXPECT_TRUE(vision_.HasNewFrame());
  ASSERT_TRUE(vision_.GrabFrameToFile(frameFile_));
  ASSERT_TRUE(vision_.LoadFrame(frameFile_));
  EXPECT_EQ(vision_.ColourImage().size(), cv::Size(160, 120));

  // At 20 frames a second, one second brings about 20 frames, not hundreds;
  // the last frame is followed by the first again.
  int newFrames = 0;
  bool sawLast = false;
  bool loopedToFirst = false;
  const auto start = Clock::now();
  while (Since(start).count() < 1000 || (!loopedToFirst && Since(start).count() < 5000)) {
    if (vision_.HasNewFrame() && vision_.GrabFrameToFile(frameFile_)) {
      const double level = ReadLevels(frameFile_).Mid();
      if (Since(start).count() < 1000) ++newFrames;
      if (level > 195) sawLast = true;
      if (sawLast && level < 15) loopedToFirst = true;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_TRUE(loopedToFirst);
  EXPECT_GE(newFrames, 5);
  EXPECT_LE(newFrames, 30);

  vision_.CloseCamera();
  EXPECT_FALSE(vision_.HasNewFrame());
  EXPECT_FALSE(vision_.GrabFrameToFile(frameFile_));
  ASSERT_TRUE(vision_.OpenCamera(0, url_));
  EXPECT_GE(GrabNext().low, 0);
}

TEST_F(CaptureTest, NewFrameIsReportedOnlyUntilItIsWritten) {
  const std::string video = dir_.File("slow.avi");
  MakeVideo(video, {40, 200}, cv::Size(64, 48), 2.0);
  url_ = video;
  ASSERT_TRUE(vision_.OpenCamera(0, url_));
  EXPECT_TRUE(vision_.HasNewFrame());
  ASSERT_TRUE(vision_.GrabFrameToFile(frameFile_));
  EXPECT_FALSE(vision_.HasNewFrame());
  // Writing the same frame again is allowed; it stays the same frame.
  EXPECT_TRUE(vision_.GrabFrameToFile(frameFile_));
  EXPECT_TRUE(WaitUntil([this] { return vision_.HasNewFrame(); }, milliseconds(3000)));
}

TEST_F(CaptureTest, EveryGrabbedFrameIsOneWholeFrame) {
  // Black and white frames in turn: a grab that mixed two frames would
  // hold both.
  std::vector<int> levels;
  for (int i = 0; i < 20; ++i) levels.push_back(i % 2 ? 255 : 0);
  const std::string video = dir_.File("blink.avi");
  MakeVideo(video, levels, cv::Size(640, 480), 200.0);
  url_ = video;
  ASSERT_TRUE(vision_.OpenCamera(0, url_));

  int black = 0, white = 0;
  const auto start = Clock::now();
  while (Since(start).count() < 1500) {
    ASSERT_TRUE(vision_.GrabFrameToFile(frameFile_));
    const Levels grabbed = ReadLevels(frameFile_);
    ASSERT_TRUE(grabbed.Uniform(40)) << grabbed.low << ".." << grabbed.high;
    (grabbed.Mid() < 128 ? black : white)++;
  }
  EXPECT_GT(black, 0);
  EXPECT_GT(white, 0);
}

TEST_F(CaptureTest, VideoWithoutFramesFailsAfterTheFirstFrameWait) {
  const std::string video = dir_.File("empty.avi");
  MakeVideo(video, {}, cv::Size(64, 48), 10.0);
  url_ = video;
  timings_.firstFrameTimeoutMs = 300;
  UseTimings();
  const auto start = Clock::now();
  EXPECT_FALSE(vision_.OpenCamera(0, url_));
  EXPECT_LT(Since(start).count(), 3000);
  EXPECT_EQ(GetTickCount(), 0u);
  EXPECT_FALSE(vision_.HasNewFrame());

  url_ = dir_.File("no-such-video.avi");
  EXPECT_FALSE(vision_.OpenCamera(0, url_));
}

TEST_F(CaptureTest, DroppedNetworkCameraIsReopenedAndFramesResume) {
  const std::string dark = dir_.File("dark.avi");
  const std::string bright = dir_.File("bright.avi");
  MakeVideo(dark, std::vector<int>(10, 20), cv::Size(160, 120), 10.0);
  MakeVideo(bright, std::vector<int>(10, 230), cv::Size(160, 120), 10.0);
  const int port = FreeLoopbackPort();
  auto camera = std::make_unique<MjpegCamera>(dark, port);
  ASSERT_TRUE(camera->Up());
  url_ = camera->Url();
  ASSERT_TRUE(vision_.OpenCamera(0, url_));
  EXPECT_LT(GrabNext().Mid(), 50);

  // The camera goes away, and a while later another one answers at the
  // same address: its frames arrive without anyone reopening.
  camera.reset();
  std::this_thread::sleep_for(milliseconds(500));
  camera = std::make_unique<MjpegCamera>(bright, port);
  ASSERT_TRUE(camera->Up());
  EXPECT_TRUE(WaitUntil([this] { return GrabNext(milliseconds(100)).Mid() > 200; }, milliseconds(15000)));
}

TEST_F(CaptureTest, ClosingIsPromptWhileTheNetworkCameraHangs) {
  const std::string video = dir_.File("grey.avi");
  MakeVideo(video, std::vector<int>(10, 128), cv::Size(160, 120), 10.0);
  MjpegCamera camera(video, FreeLoopbackPort());
  ASSERT_TRUE(camera.Up());
  url_ = camera.Url();
  timings_.streamReadTimeoutMs = 500;
  UseTimings();
  ASSERT_TRUE(vision_.OpenCamera(0, url_));
  camera.Freeze();
  std::this_thread::sleep_for(milliseconds(200));
  const auto start = Clock::now();
  vision_.CloseCamera();
  EXPECT_LT(Since(start).count(), 2000);
}

TEST_F(CaptureTest, NetworkCameraThatNeverAnswersFailsAfterTheOpenWait) {
  // A socket that listens but never accepts: the connection completes and
  // then nothing is said.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/cam.mjpg";
  timings_.streamOpenTimeoutMs = 500;
  UseTimings();
  const auto start = Clock::now();
  EXPECT_FALSE(vision_.OpenCamera(0, url_));
  EXPECT_LT(Since(start).count(), 3000);
  close(listener);
}

// A picture beyond the frame limits is said with its size by every kind of camera: MJPEG over
// HTTP, a still JPEG or PNG, and a stream the general reader takes (and the dialog's probe).
TEST_F(CaptureTest, APictureBeyondTheLimitsIsSaidWithItsSize) {
  const int wide = kMaxFrameWidth + 16;
  auto make = [&](const std::string& name, const std::string& args) {
    EXPECT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i color=c=gray:size=" + std::to_string(wide) +
                           "x16:rate=10 " + args + " '" + dir_.File(name) + "'").c_str()), 0) << name;
  };
  for (const char* name : {"wide.avi", "wide.mkv"}) make(name, "-t 1 -c:v mjpeg");
  for (const char* name : {"wide.jpg", "wide.png"}) make(name, "-frames:v 1");
  make("fits.mkv", "-t 1 -s 64x16 -c:v mjpeg");
  MjpegCamera mjpeg(dir_.File("wide.avi"), FreeLoopbackPort());
  const int httpPort = FreeLoopbackPort();
  ChildProcess files({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(httpPort),
                      "--directory", dir_.Path()}, {});
  ASSERT_TRUE(WaitUntil([&] { return LoopbackPortUp(httpPort); }, kServerStartLimit));
  const std::string http = "http://127.0.0.1:" + std::to_string(httpPort) + "/";
  const std::string said = PictureTooLargeText(wide, 16);
  EXPECT_EQ(said.rfind("カメラの画像が大きすぎます (" + std::to_string(wide) + "×16、", 0), 0u) << said;
  timings_.firstFrameTimeoutMs = 2000;
  UseTimings();
  for (const std::string& address : {mjpeg.Url(), dir_.File("wide.jpg"), dir_.File("wide.png"), http + "wide.mkv"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(vision_.OpenCamera(0, address));
    EXPECT_EQ(vision_.OpenFailure(), said);
    EXPECT_EQ(CameraFailedText(0, address, vision_.OpenFailure()).rfind(said + "\n接続先: ", 0), 0u);
  }
  StreamDescription description;
  std::string error;
  const auto start = Clock::now();
  EXPECT_FALSE(AvStreamReader::Probe(http + "wide.mkv", false, 2000, 2000, description, &error));
  EXPECT_EQ(error, said);
  EXPECT_LT(Since(start).count(), 4000);
  // Another failure says no more than before.
  EXPECT_FALSE(vision_.OpenCamera(0, dir_.File("no-such-video.avi")));
  EXPECT_EQ(vision_.OpenFailure(), "");
  EXPECT_EQ(CameraFailedText(0, "x"), std::string(kCameraFailedText) + "\n接続先: 映像アドレス x");
  // Within the limits it plays, and the scaler's remarks on JPEG's pixel format stay out of the
  // journal, at FFmpeg's log level in the service (where no OpenCV module turned it down).
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(vision_.OpenCamera(0, http + "fits.mkv"));
  vision_.CloseCamera();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  av_log_set_level(level);
  EXPECT_EQ(logged.find("swscaler"), std::string::npos) << logged;
}
