// The trimesh-trimesh collider's contact hash: grid keys from their closed form, duplicates found within a
// cell, a full bucket, and removal and re-pointing of keys that are or are not stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kyn/error.h>

#include "trimesh/contact_hash.h"

namespace {

using namespace kyn::trimesh;

dContactGeom at(float x, float y, float z) {
  dContactGeom c{};
  c.pos[0] = x;
  c.pos[1] = y;
  c.pos[2] = z;
  return c;
}

std::uint32_t keyOf(dContactGeom c) {
  CONTACT_KEY key;
  UpdateContactKey(key, &c);
  return key.m_key;
}

// Points 1e-5 apart on either side of a grid line get different keys; (0.5, -0.25, 1) hashes to 0x41C7C,
// which files it in bucket 0x04 ^ 0x1C ^ 0x7C = 100.
TEST(ContactHash, KeysOfGridCells) {
  EXPECT_EQ(keyOf(at(0.00009995f, 0, 0)), 0u);
  EXPECT_EQ(keyOf(at(0.00010005f, 0, 0)), 0x11Cu);
  EXPECT_EQ(keyOf(at(0.5f, -0.25f, 1)), 0x41C7Cu);
  CONTACT_KEY_HASH_TABLE table;
  EXPECT_EQ(&table[0x41C7Cu], &table.m_storage[100]);
}

TEST(ContactHash, DuplicatesFullBucketsAndRemoval) {
  static CONTACT_KEY_HASH_TABLE table;
  ClearContactSet(table);
  std::vector<dContactGeom> c(8);
  for (int i = 0; i < 5; ++i) c[i] = at(0.25f, 0.5f, 0.75f);
  c[5] = at(0.25f + 5e-5f, 0.5f, 0.75f);  // the same cell, within the duplicate distance
  CONTACT_KEY key;
  UpdateContactKey(key, &c[0]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[0]);
  UpdateContactKey(key, &c[5]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[0]);  // found the stored contact

  // Removing a contact that was never stored leaves the set as it was (no assertion), and re-pointing one
  // that is not there changes nothing either.
  CONTACT_KEY absent;
  UpdateContactKey(absent, &c[6]);
  c[6] = c[0];
  UpdateContactKey(absent, &c[6]);
  RemoveArbitraryContactFromSet(table, absent);
  UpdateArbitraryContactInSet(table, absent, &c[7]);
  UpdateContactKey(key, &c[5]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[0]);

  // Re-pointing and removing the stored one.
  UpdateContactKey(key, &c[0]);
  UpdateArbitraryContactInSet(table, key, &c[1]);
  UpdateContactKey(key, &c[5]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[1]);
  UpdateContactKey(key, &c[1]);
  RemoveArbitraryContactFromSet(table, key);
  UpdateContactKey(key, &c[5]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[5]);  // nothing left there: c[5] is stored now
  RemoveNewContactFromSet(table, key);
  UpdateContactKey(key, &c[5]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[5]);
}

// Four distinct contacts of one bucket fill it: a fifth gets the overflow warning, stays unstored, and
// undoing its insertion leaves the four.
TEST(ContactHash, FifthContactOfABucket) {
  static CONTACT_KEY_HASH_TABLE table;
  ClearContactSet(table);
  // Keys of one bucket: cells whose keys xor to the same byte. Search the grid for five of them.
  std::vector<dContactGeom> c;
  const std::uint32_t target = 100;
  for (int i = 0; c.size() < 5 && i < 200000; ++i) {
    dContactGeom p = at(0.5f + 0.0003f * float(i), -0.25f, 1);
    const std::uint32_t k = keyOf(p);
    if (((k ^ (k >> 8) ^ (k >> 16) ^ (k >> 24)) & 0xFF) == target) c.push_back(p);
  }
  ASSERT_EQ(c.size(), 5u);
  int warnings = 0;
  static int *counter;
  counter = &warnings;
  dSetMessageHandler([](int, const char *msg, va_list) {
    if (std::string(msg).find("bucket overflow") != std::string::npos) ++*counter;
  });
  CONTACT_KEY key;
  for (int i = 0; i < 4; ++i) {
    UpdateContactKey(key, &c[i]);
    EXPECT_EQ(InsertContactInSet(table, key), &c[i]);
  }
  UpdateContactKey(key, &c[4]);
  EXPECT_EQ(InsertContactInSet(table, key), &c[4]);
  EXPECT_EQ(warnings, 1);
  RemoveNewContactFromSet(table, key);
  RemoveArbitraryContactFromSet(table, key);  // never stored: no change
  EXPECT_EQ(table.m_storage[target].m_keycount, 4);
  dSetMessageHandler(nullptr);
}

}  // namespace
