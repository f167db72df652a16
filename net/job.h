// A job: an ordered list of operations that one client connection carries
// out from first to last, with its own verb, status and error (from COp)
// describing the job as a whole, its place in a job list (CLinked), its
// retry bookkeeping, and its debug text and XML form for status pages.
//
// TJob is the concrete job type (the list links point to it), TOp its
// operation type (a COp). Job statuses: 0 new or reset, 1 running, 3
// finished, 4 waiting for a retry, 6 failed, -1 running with an error.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/extendible_list.h"
#include "foundation/system/job_op.h"
#include "net/job_link.h"

#include <cstdint>
#include <cstdio>
#include <memory>

enum JobStatus : int32_t {
    kJobNew = 0,
    kJobRunning = 1,
    kJobFinished = 3,
    kJobWaitingRetry = 4,
    kJobFailed = 6,
    kJobRunningWithError = -1,
};

// Step value that moves a job to its last operation.
inline constexpr int32_t kStepToLastOp = -65535;

template <class TJob, class TOp>
class CJob : public COp, public CLinked<TJob> {
public:
    int32_t currentOp = 0;
    int32_t uid = 0;
    int32_t priority = 0;
    int64_t modified = 0;     // when the job entered the history
    int64_t retryTime = 0;    // when a waiting retry may run
    int32_t retryCount = 0;
    int32_t maxRetries = 0;
    std::unique_ptr<CExtendibleList<TOp>> ops;  // made on the first AddOp

    CJob() = default;
    ~CJob() override { ClearOps(); }

    // The job's own attributes: uid, s, p, m, r, rc (the maximum retries),
    // and e, et when the error is not 0; each with a leading blank.
    void WriteAttributes(CStr* out) override
    {
        if (!out)
            return;
        AppendJobNumberAttribute(out, "uid", uid);
        AppendJobNumberAttribute(out, "s", status);
        AppendJobNumberAttribute(out, "p", priority);
        AppendJobNumberAttribute(out, "m", modified);
        AppendJobNumberAttribute(out, "r", retryTime);
        AppendJobNumberAttribute(out, "rc", maxRetries);
        if (error != 0) {
            AppendJobNumberAttribute(out, "e", error);
            AppendJobTextAttribute(out, "et", errorText.data, errorText.length);
        }
    }

    // The job's debug text without its operations.
    void Describe(CStr* out) override { AppendDebugText(out, false); }

    // Makes the operation at index current and returns it; null (with the
    // index stored all the same) when index is outside the list.
    virtual TOp* SetCurrentOp(int32_t index)
    {
        currentOp = index;
        return GetCurrentOp();
    }
    // Error, text and status on the job and on its current operation.
    virtual void SetJobResult(int32_t newError, const char* text, int32_t newStatus)
    {
        SetError(newError, text, newStatus);
        if (TOp* op = GetCurrentOp())
            op->SetError(newError, text, newStatus);
    }
    // "%x UID:%ld STS: %ld PRI:%ld Mod:%ld Retry:%ld Retry:%ld/%ld Err: %ld (%s)"
    // (identity, uid, status, priority, modified, retry time, retry count,
    // maximum retries, error, error text); then the operations' texts when
    // withOps is set.
    virtual void AppendDebugText(CStr* out, bool withOps)
    {
        if (!out)
            return;
        char identity[24];
        std::snprintf(identity, sizeof identity, "%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
        out->AppendSz(identity);
        out->AppendFormat(" UID:%ld STS: %ld PRI:%ld Mod:%lld Retry:%lld Retry:%ld/%ld Err: %ld (%s)",
                          static_cast<long>(uid), static_cast<long>(status),
                          static_cast<long>(priority), static_cast<long long>(modified),
                          static_cast<long long>(retryTime), static_cast<long>(retryCount),
                          static_cast<long>(maxRetries), static_cast<long>(error),
                          errorText.data ? errorText.data : "");
        if (withOps)
            AppendOpsDebugText(out);
    }
    // Each operation's debug text, one after another.
    virtual void AppendOpsDebugText(CStr* out)
    {
        for (int32_t i = 0; ops && out && i < ops->count; ++i)
            ops->GetAt(i)->Describe(out);
    }
    // The element: the opening (XMLOpening), the attributes (the first
    // without its blank), then ">", the operations and "</job>" with
    // withOps, else "/>".
    virtual void WriteXML(CStr* out, bool withOps)
    {
        if (!out)
            return;
        WriteXMLStart(out, XMLOpening());
        if (!withOps) {
            out->AppendSz("/>");
            return;
        }
        out->AppendChar('>');
        WriteOpsXML(out);
        out->AppendSz("</job>");
    }
    // With an operation list: `<ops count="n">`, a line feed, `<op ... />`
    // per operation, then "\n</ops>\n". Nothing without a list.
    virtual void WriteOpsXML(CStr* out) { WriteOpsXMLOpenedBy(out, "<op"); }
    // Makes the job new again (status 0); whether it may run again.
    virtual bool Reset()
    {
        status = kJobNew;
        return true;
    }

    // Moves n operations on (kStepToLastOp: to the last one).
    TOp* Step(int32_t n)
    {
        return SetCurrentOp(n == kStepToLastOp ? OpCount() - 1 : currentOp + n);
    }
    TOp* GetCurrentOp() const { return ops ? ops->GetAt(currentOp) : nullptr; }
    int32_t OpCount() const { return ops ? ops->count : 0; }
    // The operation at index, the last one for kStepToLastOp; null when
    // there is none.
    TOp* GetOp(int32_t index) const
    {
        if (!ops)
            return nullptr;
        return ops->GetAt(index == kStepToLastOp ? ops->count - 1 : index);
    }
    // Deletes the operation at index and closes the gap; a current index
    // past it moves back with it. 1, or 0 for an index outside the list.
    int RemoveOp(int32_t index)
    {
        if (!ops || index < 0 || index >= ops->count)
            return 0;
        std::unique_ptr<TOp> removed(ops->RemoveAt(index));
        if (currentOp > index)
            --currentOp;
        return 1;
    }
    // Appends op; the job owns it. Null is ignored.
    void AddOp(std::unique_ptr<TOp> op)
    {
        if (!op)
            return;
        if (!ops)
            ops = std::make_unique<CExtendibleList<TOp>>();
        if (ops->SetAt(-1, op.get()) >= 0)
            op.release();
    }
    // Deletes every operation; the current index becomes 0.
    void ClearOps()
    {
        if (ops)
            ops->DeleteAll();
        currentOp = 0;
    }

protected:
    // What the element begins with.
    virtual const char* XMLOpening() const { return "<job "; }
    // Writes opening and the attributes after it (the first without its
    // blank): the start of WriteXML's element, and of a job's own.
    void WriteXMLStart(CStr* out, const char* opening)
    {
        out->AppendSz(opening);
        CStr attributes;
        attributes.Set(0, "");
        WriteAttributes(&attributes);
        if (attributes.length > 0)
            out->Append(attributes.length - 1, attributes.data + 1);
    }
    // The operations' record of WriteOpsXML, each operation's element
    // beginning with opStart.
    void WriteOpsXMLOpenedBy(CStr* out, const char* opStart)
    {
        if (!ops || !out)
            return;
        out->AppendSz("<ops");
        AppendJobNumberAttribute(out, "count", ops->count);
        out->AppendSz(">\n");
        for (int32_t i = 0; i < ops->count; ++i) {
            out->AppendSz(opStart);
            ops->GetAt(i)->WriteAttributes(out);
            out->AppendSz("/>");
        }
        out->AppendSz("\n</ops>\n");
    }
};
