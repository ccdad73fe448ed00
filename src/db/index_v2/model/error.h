// The error of every constructor and transition of the index model.
//
// Field, setting, state and event names are static texts chosen by the
// caller ("label", "m", "index generation ID", ...). Other errors embed the
// display text, e.g. "Invalid V2 index model: {}".
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::db::index_v2::model {

class [[nodiscard]] IndexV2ModelError {
 public:
  // Kinds, in their fixed order.
  enum class Kind : std::uint8_t {
    EmptyComponent,
    ComponentTooLong,
    ZeroValue,
    Exhausted,
    NilUuid,
    InvalidVectorSetting,
    VectorSettingExceedsU32,
    IdentityMismatch,
    PhysicalFamilyMismatch,
    VectorDescriptorMismatch,
    VectorLayoutMismatch,
    IllegalTransition,
  };

  static IndexV2ModelError empty_component(std::string_view field) {
    return {Kind::EmptyComponent, field};
  }
  static IndexV2ModelError component_too_long(std::string_view field, std::uint64_t actual,
                                              std::uint64_t maximum) {
    return {Kind::ComponentTooLong, field, {}, actual, maximum};
  }
  static IndexV2ModelError zero_value(std::string_view field) { return {Kind::ZeroValue, field}; }
  static IndexV2ModelError exhausted(std::string_view field) { return {Kind::Exhausted, field}; }
  static IndexV2ModelError nil_uuid(std::string_view field) { return {Kind::NilUuid, field}; }
  static IndexV2ModelError invalid_vector_setting(std::string_view setting,
                                                  std::string_view reason) {
    return {Kind::InvalidVectorSetting, setting, reason};
  }
  static IndexV2ModelError vector_setting_exceeds_u32(std::string_view setting) {
    return {Kind::VectorSettingExceedsU32, setting};
  }
  static IndexV2ModelError identity_mismatch() { return {Kind::IdentityMismatch, {}}; }
  static IndexV2ModelError physical_family_mismatch() { return {Kind::PhysicalFamilyMismatch, {}}; }
  static IndexV2ModelError vector_descriptor_mismatch() {
    return {Kind::VectorDescriptorMismatch, {}};
  }
  static IndexV2ModelError vector_layout_mismatch() { return {Kind::VectorLayoutMismatch, {}}; }
  static IndexV2ModelError illegal_transition(std::string_view state, std::string_view event) {
    return {Kind::IllegalTransition, state, event};
  }

  Kind kind() const { return kind_; }
  // The field or setting name, or the state of IllegalTransition.
  std::string_view name() const { return name_; }
  // The reason of InvalidVectorSetting, the event of IllegalTransition.
  std::string_view detail() const { return detail_; }
  // ComponentTooLong only: the byte length found and the maximum.
  std::uint64_t actual() const { return actual_; }
  std::uint64_t maximum() const { return maximum_; }

  // E.g. "index label is 65536 bytes; maximum is 65535".
  std::string to_string() const;
  // E.g. ComponentTooLong { field: "label", actual: 65536, maximum: 65535 }.
  std::string debug() const;

  friend bool operator==(const IndexV2ModelError&, const IndexV2ModelError&) = default;

 private:
  IndexV2ModelError(Kind kind, std::string_view name, std::string_view detail = {},
                    std::uint64_t actual = 0, std::uint64_t maximum = 0)
      : kind_(kind), name_(name), detail_(detail), actual_(actual), maximum_(maximum) {}

  Kind kind_;
  std::string_view name_;
  std::string_view detail_;
  std::uint64_t actual_;
  std::uint64_t maximum_;
};

}  // namespace quarn::db::index_v2::model
