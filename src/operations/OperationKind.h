#pragma once
// Which of the two long operations a request, a flag or a window is about.

enum class OperationKind { Backup, Restore };
