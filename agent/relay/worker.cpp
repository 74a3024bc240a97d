#include "agent/relay/worker.hpp"

namespace kestrova::relay {

Worker::Worker(Timeouts timeouts)
    : context_(std::in_place, 1),
      waits_(context_->get_executor(), timeouts),
      work_(context_->get_executor()),
      thread_([this] { context_->run(); })
{
}

Worker::~Worker()
{
    work_.reset();
    context_->stop();
    thread_.join();
    context_.reset();
}

} // namespace kestrova::relay
