#include "OvFileKeySource.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

namespace {

// Guards the maker and the source it made; the source is made under it, so
// two first callers never make two.
ACE_Thread_Mutex& fileKeySourceLock()
{
    static ACE_Thread_Mutex lock;
    return lock;
}
OvFileKeySource::Maker s_fileKeySourceMaker = nullptr;
OvFileKeySource* s_fileKeySource = nullptr;

} // namespace

OvFileKeySource* OvFileKeySource::get()
{
    ACE_Guard<ACE_Thread_Mutex> guard(fileKeySourceLock());
    if (!s_fileKeySource && s_fileKeySourceMaker)
        s_fileKeySource = s_fileKeySourceMaker();
    return s_fileKeySource;
}

OvFileKeySource::Maker OvFileKeySource::setMaker(Maker maker)
{
    ACE_Guard<ACE_Thread_Mutex> guard(fileKeySourceLock());
    const Maker previous = s_fileKeySourceMaker;
    s_fileKeySourceMaker = maker;
    s_fileKeySource = nullptr;
    return previous;
}
