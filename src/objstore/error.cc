#include "objstore/error.h"

namespace quarn::objstore {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Generic: return "generic";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::AlreadyExists: return "already exists";
    case ErrorKind::Precondition: return "precondition failed";
    case ErrorKind::NotModified: return "not modified";
    case ErrorKind::NotImplemented: return "not implemented";
    case ErrorKind::NotSupported: return "not supported";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::Unauthenticated: return "unauthenticated";
    case ErrorKind::InvalidPath: return "invalid path";
    case ErrorKind::RangeNotSatisfiable: return "range not satisfiable";
    case ErrorKind::BucketNotFound: return "bucket not found";
  }
  return "unknown";
}

std::string Error::to_string() const {
  std::string out(objstore::to_string(kind_));
  out += " [store=";
  out += store_;
  if (!path_.empty()) {
    out += ", path=";
    out += path_;
  }
  out += "]: ";
  out += message_;
  return out;
}

}  // namespace quarn::objstore
