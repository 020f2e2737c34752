/*
 * Keeps one module's descriptor, generation list and sender together and passes requests on to
 * Vrd8Sequence or the sender. The sender is given pointers to the descriptor and the list, so
 * apply refuses while it is sending and zero stops it first. A set-up plays by open, apply, start;
 * zero refills the list and the channel table, so another apply must come before the set-up can
 * play again.
 */
#include "vrd8output.h"

#include "core/setup.h"
#include "modulesendervrd8.h"
#include "vrd8sequence.h"

Vrd8Output::Vrd8Output()
{
    VRD8_Init(&descriptor);
    sender = new ModuleSenderVrd8(&descriptor, &generationList, &generationMutex);
    sender->moveToThread(&senderThread);
    senderThread.start(QThread::InheritPriority);
}

Vrd8Output::~Vrd8Output()
{
    if (isOpened())
        close();
    // The sender lives in senderThread, so the thread must have finished before the sender is
    // deleted; wait ensures that.
    senderThread.quit();
    senderThread.wait();
    delete sender;
}

int Vrd8Output::open(const QString& crateSerial, int slot)
{
    return Vrd8Sequence::open(descriptor, crateSerial, slot);
}

bool Vrd8Output::isOpened()
{
    return VRD8_IsOpened(&descriptor) == 0;
}

bool Vrd8Output::apply(const Setup& setup, bool cyclic)
{
    if (isRunning())
        return false; // the tables the sender reads are rebuilt here
    if (!Vrd8Sequence::reset(descriptor))
        return false;
    // Replaced only after a good reset: when the reset fails, requested still gives the previous
    // plan.
    plan = Vrd8Sequence::planOf(setup);
    return Vrd8Sequence::configure(descriptor, *sender, generationList, plan,
                                   setup.dividerAdjustment, cyclic, setup.exactStreaming);
}

bool Vrd8Output::start()
{
    return sender->startSending();
}

bool Vrd8Output::stop()
{
    return sender->stopSending();
}

bool Vrd8Output::isRunning()
{
    return sender->isSending();
}

bool Vrd8Output::zero()
{
    if (isRunning())
        stop();
    return isOpened() && Vrd8Sequence::zeroOutputs(descriptor, *sender, generationList);
}

bool Vrd8Output::close(QStringList* failed)
{
    if (isRunning())
        stop();
    if (!isOpened()) {
        // A connection the service dropped still holds its socket until it is closed.
        VRD8_Close(&descriptor);
        if (failed != nullptr)
            *failed = QStringList{QStringLiteral("zero")};
        return false;
    }
    return Vrd8Sequence::zeroAndClose(descriptor, *sender, generationList, failed);
}
