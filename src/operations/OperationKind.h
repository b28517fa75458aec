#pragma once
// Which of the two long operations a request, a flag or a window is about.

namespace stashwell {

enum class OperationKind { Backup, Restore };

} // namespace stashwell
