// Shared helpers of the body and mass tests: the message catcher and the memory ledger of tests/support.
#ifndef KYN_TESTS_BODIES_SUPPORT_H
#define KYN_TESTS_BODIES_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <kyn/kyn.h>

#include "support/memory_ledger.h"
#include "support/message_catcher.h"

namespace bodytest {

using kyntest::MemoryLedger;
using kyntest::MessageCatcher;

}  // namespace bodytest

#endif
