#pragma once
// A restore of one backup into the iCloud folder: what the backup does not hold is pruned, what is
// missing is measured, then copied back.

#include "operations/Operation.h"

#include <memory>

class AliasVerdicts;
struct RestoreAliases;
struct RestorePlan;
struct RestorePreview;

class RestoreOperation : public Operation {
    Q_OBJECT
public:
    // context.source is the backup's folder, context.destination the iCloud folder.
    RestoreOperation(OperationContext context, OperationState& state, OperationPrompts& prompts);

    bool start() override;

    // What the walks of a restore know of alias files: the iCloud folder's remembered answers
    // (null: none), and that a backup holds none.
    static RestoreAliases aliasesOf(AliasVerdicts* icloudVerdicts);

private:
    struct Copied;
    void previewed(const RestorePreview& preview);
    void prepared(std::shared_ptr<const RestorePlan> plan);
    void ended(Copied copied, const RestorePlan& plan);
};
