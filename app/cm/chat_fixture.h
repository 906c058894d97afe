#pragma once
// The connection manager's chat over a fresh core, for the chat's tests: the window's
// connection list and chat installed, and one session object of the manager.

#include "cm/chat_model.h"
#include "cm/connection_list.h"
#include "session/ffi.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace zr::testing {

class CmChatFixture : public ::testing::Test, public CoreScope {
protected:
  void SetUp() override {
    core.reset();
    scope->desktopType = DesktopType::cm;
    installConnectionList(*scope);
    installChat(*scope);
    installMore();
    ffi = std::make_shared<FFI>(*scope);
    ffi->chatModel->isConnManager = true;
    list = connectionListOf(*ffi);
    chat = chatOf(*ffi);
    ASSERT_TRUE(list && chat);
  }
  // What else the window has before its session object is made.
  virtual void installMore() {}
  void TearDown() override {
    scope->close();
    ffi.reset();
    closeScope();
  }
  std::shared_ptr<FFI> ffi;
  ConnectionList* list = nullptr;
  Chat* chat = nullptr;
};

}  // namespace zr::testing
