// Tasks that call a plain function with bound copies of its arguments. A
// caller that must wait for the call points the task's latch at a countdown
// (OvTaskGroup::invoke with INVOKE_BLOCK does that).
#pragma once

#include <tuple>
#include <utility>

#include "OvCountdown.h"
#include "OvTask.h"
#include "OvTaskGroup.h"

class OvInvokeTaskBase : public OvTask {
public:
    // Runs on the group's manager.
    OvInvokeTaskBase(OvTaskGroup* group, const ACE_Time_Value& delay, int32_t priority)
        : OvTask(priority, group ? group->getManager() : nullptr, delay)
    {
    }

    // Calls invoke(), then counts the latch down once when one is set.
    void execute() override
    {
        invoke();
        if (m_latch)
            m_latch->countDown();
    }
    virtual void invoke() = 0;

    void setLatch(OvCountdown* latch) { m_latch = latch; }

private:
    OvCountdown* m_latch = nullptr;
};

// F is a plain function pointer type; A... the stored argument types.
template <class F, class... A>
class OvInvokeTaskT : public OvInvokeTaskBase {
public:
    OvInvokeTaskT(OvTaskGroup* group, F function, const A&... args)
        : OvInvokeTaskBase(group, ACE_Time_Value::zero, 0), m_function(function), m_args(args...)
    {
    }
    OvInvokeTaskT(OvTaskGroup* group, const ACE_Time_Value& delay, int32_t priority, F function, const A&... args)
        : OvInvokeTaskBase(group, delay, priority), m_function(function), m_args(args...)
    {
    }

    void invoke() override { std::apply(m_function, m_args); }

private:
    F m_function;
    std::tuple<A...> m_args;
};

template <class F, class A1>
using OvInvoke1Task = OvInvokeTaskT<F, A1>;
template <class F, class A1, class A2>
using OvInvoke2Task = OvInvokeTaskT<F, A1, A2>;
template <class F, class A1, class A2, class A3>
using OvInvoke3Task = OvInvokeTaskT<F, A1, A2, A3>;
template <class F, class A1, class A2, class A3, class A4>
using OvInvoke4Task = OvInvokeTaskT<F, A1, A2, A3, A4>;
template <class F, class A1, class A2, class A3, class A4, class A5>
using OvInvoke5Task = OvInvokeTaskT<F, A1, A2, A3, A4, A5>;
template <class F, class A1, class A2, class A3, class A4, class A5, class A6>
using OvInvoke6Task = OvInvokeTaskT<F, A1, A2, A3, A4, A5, A6>;
template <class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7>
using OvInvoke7Task = OvInvokeTaskT<F, A1, A2, A3, A4, A5, A6, A7>;
template <class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8>
using OvInvoke8Task = OvInvokeTaskT<F, A1, A2, A3, A4, A5, A6, A7, A8>;
template <class F, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9>
using OvInvoke9Task = OvInvokeTaskT<F, A1, A2, A3, A4, A5, A6, A7, A8, A9>;
