#pragma once
// A restore of one backup into the iCloud folder: what the backup does not hold is pruned, what is
// missing is measured, then copied back.

#include "operations/Operation.h"

#include <memory>

struct RestorePlan;
struct RestorePreview;

class RestoreOperation : public Operation {
    Q_OBJECT
public:
    // context.source is the backup's folder, context.destination the iCloud folder.
    RestoreOperation(OperationContext context, OperationState& state, OperationPrompts& prompts);

    bool start() override;

private:
    struct Copied;
    void previewed(const RestorePreview& preview);
    void prepared(std::shared_ptr<const RestorePlan> plan);
    void ended(Copied copied, const RestorePlan& plan);
};
