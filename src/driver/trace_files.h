// trace_files.h -- the seven plain-text trace files of a run.
#ifndef NEMBRAL_TRACE_FILES_H
#define NEMBRAL_TRACE_FILES_H

#include <cstdio>
#include <vector>

#include "driver/chain.h"
#include "driver/record_sink.h"

namespace nembral {

class TraceFiles : public RecordSink {
public:
    TraceFiles() = default;
    TraceFiles(const TraceFiles&) = delete;
    TraceFiles& operator=(const TraceFiles&) = delete;
    // Closes whatever is still open (the error and interrupt path), keeping
    // every record already written.
    ~TraceFiles();

    // Opens the files in directory dir (null: the working directory) and
    // writes the two headers.  Throws Failure naming the file that could not
    // be opened or written; files opened before it are closed by the
    // destructor.
    void open(int p, int niter, int thin, const char* dir = nullptr);

    // Appends the record of one recorded iteration with sample number s;
    // the log-likelihoods come from the linear predictor in state.eta.
    void record(const RunArgs& args, const ChainState& state, int i, int s) override;

    // Closes the files in the order g, beta, GAM, logprobs, loglik,
    // numneighs, selects.  Throws Failure if any buffered output could not
    // be written; all files are closed either way.
    void close();

    // The files, in opening order.
    enum Index { kBeta, kGAM, kLogprobs, kLoglik, kNumneighs, kSelects, kG, kCount };

private:
    std::FILE* files_[kCount] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    template <class... Args>
    void put(Index which, const char* format, Args... args);
    [[noreturn]] void write_failed(Index which);
};

}  // namespace nembral

#endif
