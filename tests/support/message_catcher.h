// Collects what the library reports through dMessage, for tests that check a warning's text.
#ifndef KYN_TESTS_SUPPORT_MESSAGE_CATCHER_H
#define KYN_TESTS_SUPPORT_MESSAGE_CATCHER_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <kyn/kyn.h>

namespace kyntest {

// Collects the formatted texts reported through dMessage while it is alive.
class MessageCatcher {
 public:
  MessageCatcher() {
    texts().clear();
    previous_ = dGetMessageHandler();
    dSetMessageHandler(&MessageCatcher::handler);
  }
  ~MessageCatcher() { dSetMessageHandler(previous_); }
  static std::vector<std::string> &texts() {
    static std::vector<std::string> t;
    return t;
  }

 private:
  static void handler(int, const char *msg, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, msg, ap);
    texts().push_back(text);
  }
  dMessageFunction *previous_;
};

}  // namespace kyntest

#endif
