// The streaming core against the one-shot engines, under every block
// implementation: the same message fed in pieces of every kind (empty ones,
// single bytes, pieces that end mid-block and ones that span several blocks)
// must give the engine's text.
#include "stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "engine_cases.h"
#include "vectors.h"

namespace {

class Stream : public EngineTest {};

TEST_P(Stream, PiecesOfEverySizeGiveTheEnginesText) {
  const std::vector<unsigned char> message = pattern_message(3000);
  std::mt19937 random(7);
  for (size_t n : {size_t{0}, size_t{1}, size_t{55}, size_t{56}, size_t{64}, size_t{111},
                   size_t{112}, size_t{128}, size_t{129}, size_t{1000}, size_t{3000}}) {
    const std::string want = run_engine(alg(), message.data(), n);
    for (size_t largest : {size_t{1}, size_t{7}, size_t{64}, size_t{200}, size_t{3000}}) {
      digest_stream s;
      stream_start(s, alg());
      for (size_t at = 0; at < n;) {
        const size_t piece = std::min(n - at, size_t(random() % (largest + 1)));
        stream_feed(s, message.data() + at, piece);
        at += piece;
      }
      const std::string got = stream_finish_text(s);
      if (got != want) {
        ADD_FAILURE() << label() << " streamed (" << n << " bytes, pieces up to " << largest
                      << ") = " << got << ", want " << want;
      }
    }
  }
}

TAVREL_ENGINE_SUITE(Stream);

}  // namespace
