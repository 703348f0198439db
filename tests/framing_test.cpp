// The working copy's layout at the edges of both framings.
#include <vector>

#include "framing_layout.h"
#include "vectors.h"

namespace {

struct layout_row {
  const framing* f;
  uint32_t n;
  // Whole length after padding, message included: a multiple of the framing's block.
  uint64_t padded;
  uint64_t bits;  // 8n
};

// The 0x80 byte and the length field need 9 bytes with 64-byte blocks, 17 with 128-byte ones. So
// 55 + 9 = 64 still fits one block and 56 spills into a second; likewise 111 + 17 = 128, but 112
// takes 256.
const layout_row LAYOUTS[] = {
    {&FRAMING64_LE, 0, 64, 0x0},      {&FRAMING64_LE, 55, 64, 0x1b8},
    {&FRAMING64_LE, 56, 128, 0x1c0},  {&FRAMING64_LE, 63, 128, 0x1f8},
    {&FRAMING64_LE, 64, 128, 0x200},  {&FRAMING64_BE, 0, 64, 0x0},
    {&FRAMING64_BE, 55, 64, 0x1b8},   {&FRAMING64_BE, 56, 128, 0x1c0},
    {&FRAMING64_BE, 63, 128, 0x1f8},  {&FRAMING64_BE, 64, 128, 0x200},
    {&FRAMING64_BE, 119, 128, 0x3b8}, {&FRAMING64_BE, 120, 192, 0x3c0},
    {&FRAMING128, 0, 128, 0x0},       {&FRAMING128, 111, 128, 0x378},
    {&FRAMING128, 112, 256, 0x380},   {&FRAMING128, 127, 256, 0x3f8},
    {&FRAMING128, 128, 256, 0x400},   {&FRAMING128, 239, 256, 0x778},
    {&FRAMING128, 240, 384, 0x780},
};

TEST(Framing, LayoutAtTheBlockEdges) {
  for (const layout_row& row : LAYOUTS) {
    const std::vector<unsigned char> message = pattern_message(row.n);
    // A failed ASSERT inside returns only from expect_layout, so the remaining rows still run.
    expect_layout(*row.f, message.data(), row.n, row.padded, row.bits);
  }
}

}  // namespace
