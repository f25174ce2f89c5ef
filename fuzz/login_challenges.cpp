// The login's outside input: the engine string that holds the server's
// challenge (its count and capacity from the first bytes), the challenge
// itself, the proof over it and the travel URL the proof is added to.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/client/base_add_contentcheck/package_rules.h"

namespace proof = tarnivelle::modules::client::base_add_contentcheck;

namespace {

std::u16string Utf16(std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return text;
}

constexpr char kFingerprint[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::int32_t countShift = static_cast<std::int8_t>(input.Byte());
  const std::int32_t capacityShift = static_cast<std::int8_t>(input.Byte());
  const std::u16string challenge = Utf16(input.Line());
  const std::u16string url = Utf16(input.Rest());

  // The engine string: its buffer exactly as long as its capacity says.
  const std::int32_t count = static_cast<std::int32_t>(challenge.size()) + countShift % 4;
  const std::int32_t capacity = count + (capacityShift < 0 ? capacityShift % 3 : capacityShift % 8);
  std::vector<char16_t> buffer(challenge.begin(), challenge.end());
  buffer.resize(capacity > 0 ? static_cast<std::size_t>(capacity) : 0, u'\0');
  std::string randomValue;
  try {
    const std::u16string_view text =
        proof::NativeStringView(buffer.empty() ? nullptr : buffer.data(), count, capacity, proof::kChallengeLength);
    FUZZ_CHECK(text.size() + 1 == static_cast<std::size_t>(count) || (count == 0 && text.empty()));
    randomValue = proof::ParseNativeChallenge(text);
    FUZZ_CHECK(proof::IsLowerHex(randomValue, proof::kRandomValueLength));
  } catch (const std::runtime_error&) {
    randomValue = std::string(proof::kRandomValueLength, 'a');
  }

  const std::string response = proof::ComputeLoginResponse(proof::PlayerId{}, kFingerprint, randomValue);
  FUZZ_CHECK(response.size() == 66 && response.rfind("4-", 0) == 0);
  try {
    const std::u16string login = proof::BuildLoginUrl(url, response);
    FUZZ_CHECK(login.size() <= proof::kMaxLoginUrlLength);
    // Exactly one CID option, the proof, and it comes last before any fragment.
    const std::u16string head = login.substr(0, login.find(u'#'));
    std::size_t cids = 0;
    for (std::size_t at = head.find(u'?'); at != std::u16string::npos; at = head.find(u'?', at + 1)) {
      const std::size_t next = head.find(u'?', at + 1);
      if (proof::IsCidOptionW(std::u16string_view(head).substr(at + 1, next == std::u16string::npos ? next : next - at - 1))) ++cids;
    }
    FUZZ_CHECK(cids == 1);
    const std::u16string tail = u"?CID=" + std::u16string(response.begin(), response.end());
    FUZZ_CHECK(head.size() >= tail.size() && head.compare(head.size() - tail.size(), tail.size(), tail) == 0);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(url.size() + 71 > proof::kMaxLoginUrlLength);
  }
  return 0;
}
