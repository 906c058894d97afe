#pragma once
// Processes for the main process's end-to-end tests: the runner with its output on one
// pipe, an X display of its own (Xvfb), and the X input tool that types into it.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cvx::testing {

// A program with standard output and error on one pipe, read until it ends. The
// environment is this process's without QT_LOGGING_RULES, plus `extraEnv`.
class TestProcess {
public:
  TestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv);
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the output holds `text` `times` times.
  bool waitFor(const std::string& text, std::chrono::seconds limit, int times = 1);
  int count(const std::string& text);
  std::string output();
  // Waits until the process ends on its own; answers its exit status (-1 when it did not exit).
  int waitExit();
  // Ends the process; answers everything it printed.
  std::string stop();

private:
  int countLocked(const std::string& text) const;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
};

// An X server of the test's own, on the display number it picked itself.
class VirtualDisplay {
public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  // ":N"
  const std::string& name() const { return name_; }
  // Runs the X input tool on this display and answers its standard output (an empty text when it failed).
  std::string xdotool(const std::vector<std::string>& args) const;

private:
  pid_t pid_ = -1;
  std::string name_;
};

// A test of the product on an X display of its own, with a home and configuration folder of its
// own (`home`/config) that go with the test.
class ProductOnDisplay : public ::testing::Test {
protected:
  explicit ProductOnDisplay(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override;
  void TearDown() override;

  VirtualDisplay display;
  std::filesystem::path home;
  std::unique_ptr<TestProcess> runner;

private:
  std::string prefix_;
};

}  // namespace cvx::testing
