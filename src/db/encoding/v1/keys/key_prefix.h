// The family byte of a data key: the first byte after the scope prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn::db::encoding::v1 {

enum class KeyPrefix : std::uint8_t {
  Adjacency,
  EdgePropertyPair,
  EdgePropertyById,
  NodeProperty,
  PropertyIndex,
  EdgeEndpoints,
  EdgePairIndex,
  IndexV2,
  Metadata,
};

inline constexpr std::uint8_t kFamilyAdjacency = 0x00;
inline constexpr std::uint8_t kFamilyEdgeProperty = 0x01;
inline constexpr std::uint8_t kFamilyNodeProperty = 0x02;
inline constexpr std::uint8_t kFamilyPropertyIndex = 0x03;
inline constexpr std::uint8_t kFamilyEdgeEndpoints = 0x04;
inline constexpr std::uint8_t kFamilyEdgePairIndex = 0x05;
inline constexpr std::uint8_t kFamilyIndexV2 = 0x06;
inline constexpr std::uint8_t kFamilyMetadata = 0xFF;

inline std::uint8_t family_byte(KeyPrefix p) {
  switch (p) {
    case KeyPrefix::Adjacency: return kFamilyAdjacency;
    case KeyPrefix::EdgePropertyPair:
    case KeyPrefix::EdgePropertyById: return kFamilyEdgeProperty;
    case KeyPrefix::NodeProperty: return kFamilyNodeProperty;
    case KeyPrefix::PropertyIndex: return kFamilyPropertyIndex;
    case KeyPrefix::EdgeEndpoints: return kFamilyEdgeEndpoints;
    case KeyPrefix::EdgePairIndex: return kFamilyEdgePairIndex;
    case KeyPrefix::IndexV2: return kFamilyIndexV2;
    case KeyPrefix::Metadata: return kFamilyMetadata;
  }
  return kFamilyMetadata;
}

// The prefix of a family byte; 0x01 reads as EdgePropertyPair. Nothing for
// an unassigned byte (the caller reports InvalidKeyPrefix).
inline std::optional<KeyPrefix> key_prefix_from_byte(std::uint8_t byte) {
  switch (byte) {
    case kFamilyAdjacency: return KeyPrefix::Adjacency;
    case kFamilyEdgeProperty: return KeyPrefix::EdgePropertyPair;
    case kFamilyNodeProperty: return KeyPrefix::NodeProperty;
    case kFamilyPropertyIndex: return KeyPrefix::PropertyIndex;
    case kFamilyEdgeEndpoints: return KeyPrefix::EdgeEndpoints;
    case kFamilyEdgePairIndex: return KeyPrefix::EdgePairIndex;
    case kFamilyIndexV2: return KeyPrefix::IndexV2;
    case kFamilyMetadata: return KeyPrefix::Metadata;
    default: return std::nullopt;
  }
}

inline std::string_view debug_name(KeyPrefix p) {
  switch (p) {
    case KeyPrefix::Adjacency: return "Adjacency";
    case KeyPrefix::EdgePropertyPair: return "EdgePropertyPair";
    case KeyPrefix::EdgePropertyById: return "EdgePropertyById";
    case KeyPrefix::NodeProperty: return "NodeProperty";
    case KeyPrefix::PropertyIndex: return "PropertyIndex";
    case KeyPrefix::EdgeEndpoints: return "EdgeEndpoints";
    case KeyPrefix::EdgePairIndex: return "EdgePairIndex";
    case KeyPrefix::IndexV2: return "IndexV2";
    case KeyPrefix::Metadata: return "Metadata";
  }
  return "";
}

}  // namespace quarn::db::encoding::v1
