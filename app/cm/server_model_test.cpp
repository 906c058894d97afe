// The server model over the real core stand-in: what each row reads from the
// core's options and password, the setters' writes, and the status it follows.
#include "cm/server_model.h"
#include "session/ffi.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

namespace zr::testing {
namespace {

// Runs the model on a real FFI and core. The options live in the core beyond a single test, so
// they are cleared on both sides of each test.
class ServerModelTest : public ::testing::Test, public CoreScope {
protected:
  void SetUp() override {
    core.reset();
    for (const char* key : kKeys) await(bind().mainSetOption(key, ""));
    installServerModel(*scope);
    ffi = std::make_shared<FFI>(*scope);
    // The FFI holds the model by its base type. The cast gives access to serverIdRaw() and also
    // proves that the installed factory was used.
    model = dynamic_cast<CmServerModel*>(ffi->serverModel.get());
    ASSERT_NE(model, nullptr);
    // Counts the general change signal, not the separate notifications of the password or ID
    // values.
    QObject::connect(model, &ServerModel::changed, [this] { ++notified; });
  }
  void TearDown() override {
    // Done first, while the scope can still carry calls to the core.
    for (const char* key : kKeys) await(bind().mainSetOption(key, ""));
    scope->close();
    ffi.reset();
    closeScope();
  }
  // Runs one password update to its end without the timer, so a test decides exactly when the
  // model reads the core.
  void update() { runFlow(*scope, model->updatePasswordModel()); }
  void set(const char* key, const std::string& v) { await(bind().mainSetOption(key, v)); }

  // An option that a test writes must be listed here, or its value would leak into later tests.
  static constexpr const char* kKeys[] = {"verification-method", "temporary-password-length", "approve-mode",
                                           "allow-numeric-one-time-password", "stop-service"};
  std::shared_ptr<FFI> ffi;
  CmServerModel* model = nullptr;
  int notified = 0;
};

// Each row gives raw option values and what the getters should make of them. An unknown method or
// length falls back to a default, while the approval mode is passed through unchanged.
TEST_F(ServerModelTest, TheRowsReadTheCoresOptionsAndNormaliseThem) {
  struct Case {
    const char* method;
    const char* length;
    const char* approve;
    const char* stop;
    std::string shownMethod;
    std::string shownLength;
    bool passwordShown;
  };
  // Three rows hide the password for one reason each: permanent password only, approval by click,
  // and a stopped service. The stop option counts only as a capital "Y", so "y" and "N" leave the
  // password visible.
  const Case cases[] = {
      {"", "", "", "", "use-both-passwords", "6", true},
      {"abc", "12", "", "", "use-both-passwords", "6", true},
      {"use-temporary-password", "8", "", "", "use-temporary-password", "8", true},
      {"use-permanent-password", "10", "", "", "use-permanent-password", "10", false},
      {"use-both-passwords", "6", "click", "", "use-both-passwords", "6", false},
      {"", "", "password", "", "use-both-passwords", "6", true},
      {"", "", "", "Y", "use-both-passwords", "6", false},
      {"", "", "", "y", "use-both-passwords", "6", true},
      {"", "", "", "N", "use-both-passwords", "6", true},
  };
  // The cases share one model, so each starts from the length the previous one left. Going from
  // "12" to "8", for example, makes the model ask for a new password.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + "/" + c.length + "/" + c.approve + "/" + c.stop);
    set("verification-method", c.method);
    set("temporary-password-length", c.length);
    set("approve-mode", c.approve);
    set("stop-service", c.stop);
    update();
    // A new length asks for a new password, which the next update shows.
    update();
    EXPECT_EQ(model->verificationMethod(), c.shownMethod);
    EXPECT_EQ(model->temporaryPasswordLength(), c.shownLength);
    EXPECT_EQ(model->approveMode(), c.approve);
    if (c.passwordShown) {
      EXPECT_NE(model->serverPasswd(), "-");
      // Rules out the initial placeholder, which would otherwise pass the check for six
      // characters.
      EXPECT_NE(model->serverPasswd(), "Generating ...");
      EXPECT_GE(model->serverPasswd().size(), 6u);
    } else {
      EXPECT_EQ(model->serverPasswd(), "-");
    }
  }
}

// The stored length starts empty, so reading "8" for the first time asks for nothing. The later
// change from "8" to "6" makes exactly one request.
TEST_F(ServerModelTest, ALengthChangeAsksForANewPasswordButTheFirstReadDoesNot) {
  EXPECT_EQ(model->serverPasswd(), "Generating ...");
  set("temporary-password-length", "8");
  update();
  EXPECT_EQ(core.calls("main_update_temporary_password"), 0) << "the first read only learns the length";
  update();
  EXPECT_EQ(core.calls("main_update_temporary_password"), 0) << "nothing changed";
  // Taken after two updates, when the model already matches the core, so a third one has nothing
  // to report.
  const int before = notified;
  update();
  EXPECT_EQ(notified, before) << "an unchanged state notifies nothing";
  set("temporary-password-length", "6");
  update();
  // The request is started as a separate task and may still be on its way when update() returns,
  // so the test waits for it.
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_update_temporary_password") == 1; }));
  EXPECT_EQ(model->temporaryPasswordLength(), "6");
}

// Separates writing from reading: after the setters the core holds the new values while the model
// shows the old ones, until update() brings them together.
TEST_F(ServerModelTest, TheSettersWriteTheirOptionsAndTheModelFollowsAtTheNextUpdate) {
  runFlow(*scope, model->setVerificationMethod("use-temporary-password"));
  runFlow(*scope, model->setTemporaryPasswordLength("10"));
  runFlow(*scope, model->setApproveMode("password"));
  EXPECT_EQ(await(bind().mainGetOption("verification-method")), "use-temporary-password");
  EXPECT_EQ(await(bind().mainGetOption("temporary-password-length")), "10");
  EXPECT_EQ(await(bind().mainGetOption("approve-mode")), "password");
  EXPECT_EQ(model->approveMode(), "") << "no change before the update";
  EXPECT_FALSE(model->allowNumericOneTimePassword());
  runFlow(*scope, model->switchAllowNumericOneTimePassword());
  // Checked in the core first, since the model's own flag must still be false at this point.
  EXPECT_EQ(await(bind().mainGetOption("allow-numeric-one-time-password")), "Y");
  EXPECT_FALSE(model->allowNumericOneTimePassword());
  update();
  EXPECT_TRUE(model->allowNumericOneTimePassword());
  EXPECT_EQ(model->approveMode(), "password");
  EXPECT_EQ(model->verificationMethod(), "use-temporary-password");
  EXPECT_EQ(model->temporaryPasswordLength(), "10");
  // This was the model's first read of the length, so it asked for no new password; the ten
  // characters come from the core by itself.
  EXPECT_EQ(model->serverPasswd().size(), 10u);
  // The switch flips the value the model last read, so the update above is needed for this call to
  // turn the option off.
  runFlow(*scope, model->switchAllowNumericOneTimePassword());
  update();
  EXPECT_FALSE(model->allowNumericOneTimePassword());
  // Off is written as an empty value here, not as "N".
  EXPECT_EQ(await(bind().mainGetOption("allow-numeric-one-time-password")), "");
}

TEST_F(ServerModelTest, TheTickFollowsTheServiceStatusAndAStoppedServiceShowsNoPassword) {
  // Gives a visible password first, so that the later "-" is known to come from stopping the
  // service.
  update();
  ASSERT_NE(model->serverPasswd(), "-");
  model->startTimer();
  // The status is read asynchronously, so the clock is moved by one timer period again and again
  // until the model shows it.
  ASSERT_TRUE(pumpTicking([&] { clock->advance(std::chrono::milliseconds(500)); },
                          [&] { return model->connectStatus() == 1; }));
  set("stop-service", "Y");
  // Waits for both values together, because the tick sets the status itself but leaves the
  // password to a separate task, which may finish later.
  ASSERT_TRUE(pumpTicking([&] { clock->advance(std::chrono::milliseconds(500)); },
                          [&] { return model->connectStatus() == -1 && model->serverPasswd() == "-"; }));
  // The ID is read once and notified only when it changes.
  runFlow(*scope, model->fetchID());
  EXPECT_EQ(model->serverIdRaw(), await(bind().mainGetMyId()));
  // Taken after the first fetch, which may signal a change. The clock is not moved from here on,
  // so no new tick comes due to add to the count.
  const int before = notified;
  runFlow(*scope, model->fetchID());
  EXPECT_EQ(notified, before);
}

}  // namespace
}  // namespace zr::testing
