// The steps whose only member is `input`, all read by one reader: an object
// with `input` (other members skipped) or an array of that one step.
#include "ast/steps/step_readers.h"
#include "ast/steps/step_reading.h"

namespace quarn::ast {

using Kind = AstNode::Kind;

ReadResult<AstNode> read_out_n_body(json::Reader& r) { return read_input_only_step<Kind::OutN>(r); }
ReadResult<AstNode> read_in_n_body(json::Reader& r) { return read_input_only_step<Kind::InN>(r); }
ReadResult<AstNode> read_other_n_body(json::Reader& r) {
  return read_input_only_step<Kind::OtherN>(r);
}
ReadResult<AstNode> read_dedup_body(json::Reader& r) {
  return read_input_only_step<Kind::Dedup>(r);
}
ReadResult<AstNode> read_count_body(json::Reader& r) {
  return read_input_only_step<Kind::Count>(r);
}
ReadResult<AstNode> read_exists_body(json::Reader& r) {
  return read_input_only_step<Kind::Exists>(r);
}
ReadResult<AstNode> read_id_body(json::Reader& r) { return read_input_only_step<Kind::Id>(r); }
ReadResult<AstNode> read_label_body(json::Reader& r) {
  return read_input_only_step<Kind::Label>(r);
}
ReadResult<AstNode> read_edge_properties_body(json::Reader& r) {
  return read_input_only_step<Kind::EdgeProperties>(r);
}
ReadResult<AstNode> read_drop_body(json::Reader& r) { return read_input_only_step<Kind::Drop>(r); }
ReadResult<AstNode> read_fold_body(json::Reader& r) { return read_input_only_step<Kind::Fold>(r); }
ReadResult<AstNode> read_unfold_body(json::Reader& r) {
  return read_input_only_step<Kind::Unfold>(r);
}
ReadResult<AstNode> read_path_body(json::Reader& r) { return read_input_only_step<Kind::Path>(r); }
ReadResult<AstNode> read_simple_path_body(json::Reader& r) {
  return read_input_only_step<Kind::SimplePath>(r);
}
ReadResult<AstNode> read_sack_get_body(json::Reader& r) {
  return read_input_only_step<Kind::SackGet>(r);
}

}  // namespace quarn::ast
