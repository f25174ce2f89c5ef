#include <gtest/gtest.h>

// GCC 12 reports std::string concatenation with a literal as overlapping copies.
#pragma GCC diagnostic ignored "-Wrestrict"

#include "core/modulemgr/modulemgr.h"

namespace {

using tarnivelle::ModuleSet;
using tarnivelle::ModuleSetHash;

TEST(ModuleSetHash, KnownVectors) {
  // SHA-256 of the compact JSON array of the keys in byte order, computed
  // apart from this code.
  const struct {
    ModuleSet set;
    const char* json;  // what is hashed
    const char* sha256;
  } cases[] = {
      {{}, "[]", "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945"},
      {{"b", "a"}, R"(["a","b"])", "0473ef2dc0d324ab659d3580c1134e9d812035905c4781fdd6d529b0c6860e13"},
      // Upper case sorts before lower case: not ["a","B","b"].
      {{"b", "a", "B"}, R"(["B","a","b"])", "756ec021cad39e23f770a62070784c36f95d72f3a6a73be7e37f6ea44e7b058f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ModuleSetHash(c.set), c.sha256);
  }
}

TEST(ModuleSetHash, EscapesKeysAsJsonStrings) {
  // SHA-256 of ["q\"uote","back\\slash"] sorted byte-wise: ["back\\slash","q\"uote"].
  EXPECT_EQ(ModuleSetHash({"q\"uote", "back\\slash"}),
            "fd5d65a8699195412bd155da75a29a6ba41f56cb82054cbb85ef4143fed86d9a");
}

TEST(ModuleSetHash, DependsOnlyOnTheMembers) {
  ModuleSet forward, backward;
  for (int i = 0; i < 40; ++i) forward.insert("client_module_" + std::to_string(i));
  for (int i = 39; i >= 0; --i) backward.insert("client_module_" + std::to_string(i));
  EXPECT_EQ(ModuleSetHash(forward), ModuleSetHash(backward));
  backward.erase("client_module_7");
  EXPECT_NE(ModuleSetHash(forward), ModuleSetHash(backward));
}

}  // namespace
