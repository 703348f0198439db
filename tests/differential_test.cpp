// Every engine against OpenSSL over every length of a pseudo-random buffer
// up to a few blocks past 1 KiB, then a few odd lengths of several MiB. The
// start is shifted by n mod 8 so the message is not always aligned.
#include <gtest/gtest.h>

#include <vector>

#include "engine_cases.h"
#include "oracle.h"

namespace {

constexpr size_t EVERY_LENGTH_UP_TO = 1160;
const size_t LARGE_LENGTHS[] = {(3u << 20) + 1, (5u << 20) - 57, (7u << 20) + 111};

const std::vector<unsigned char>& random_buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> b((8u << 20) + 8);
    fill_pseudo_random(b.data(), b.size(), 1321);
    return b;
  }();
  return buffer;
}

class AgainstOpenSsl : public EngineTest {
 protected:
  // False after a mismatch, so one broken engine does not print a thousand lines.
  bool agrees(size_t n) {
    const unsigned char* bytes = random_buffer().data() + n % 8;
    const std::string got = run_engine(alg(), bytes, n);
    const std::string want = oracle_hex(alg().name, bytes, n);
    if (got == want) return true;
    ADD_FAILURE() << label() << "(random, " << n << " bytes) = " << got << ", want " << want;
    return false;
  }
};

TEST_P(AgainstOpenSsl, EveryShortLength) {
  for (size_t n = 0; n <= EVERY_LENGTH_UP_TO; ++n) {
    if (!agrees(n)) break;
  }
}

TEST_P(AgainstOpenSsl, OddMultiMebibyteLengths) {
  for (size_t n : LARGE_LENGTHS) agrees(n);
}

TAVREL_ENGINE_SUITE(AgainstOpenSsl);

}  // namespace
