/*
 * Rewords a blocking job's error for the place that answers it, keeping its kind and errno: a
 * plain failure gets the place's prefix, an abnormal end gets panic wording.
 */
#include "server/runtime/job_failure.hpp"

#include <string>

namespace server {

common::Error job_error(const common::Error& error, const JobWords& words) {
  if (error.kind != common::ErrorKind::ended_abnormally) return error.prefixed(words.failed);
  // With no `who` (kQuietJob), the abnormal end's message is dropped and only kJobFailedText
  // remains.
  if (words.who.empty()) return common::Error(std::string(kJobFailedText), error.kind, error.errnum);
  std::string before(words.who);
  before.append(" panicked: ");
  return error.prefixed(before);
}

}  // namespace server
