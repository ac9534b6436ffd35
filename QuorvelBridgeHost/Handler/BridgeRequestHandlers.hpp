#pragma once

#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace quorvel {

// The handlers that answer one request type each, ahead of the route of the
// method that carries it, so that a new request is its contract row and its
// handler: the pipeline has already decoded the envelope, refused a body
// over the type's limit, judged the policy where the method asks for that
// and identified the caller; here the body is read as the record its row
// names, and the handler answers the reply record its row promises.
//
// Filled before the bridge serves, then only read, from any thread.
class BridgeRequestHandlers {
public:
    template <BridgeRequestType Type>
    using Contract = BridgeRequestContract<Type>;
    template <BridgeRequestType Type>
    using Reply = BridgeResponse<typename Contract<Type>::Reply>;

    // What a handler's failure answers when it threw: the error's own text
    // under this code.
    static constexpr BridgeErrorCode failureCode = BridgeErrorCode::appUnavailable;

    // `handle(call, body)` (or `handle(call)` for a type without a body)
    // answers the requests of `Type` that arrive by `method`.
    template <BridgeRequestType Type, typename Handle>
    void add(BridgeXPCMethod method, Handle handle) {
        handlers_.insert_or_assign(Type,
                                   Handler{method, [handle = std::move(handle)](const BridgeCall& call) {
                                               return answer<Type>(handle, call);
                                           }});
    }

    // What answers `type` when it arrives by `method`; none: the method's
    // own route.
    const std::function<BridgeRequestOutcome(const BridgeCall&)>* find(BridgeRequestType type,
                                                                       BridgeXPCMethod method) const {
        const auto found = handlers_.find(type);
        if (found == handlers_.end() || found->second.method != method) {
            return nullptr;
        }
        return &found->second.serve;
    }

private:
    struct Handler {
        BridgeXPCMethod method;
        std::function<BridgeRequestOutcome(const BridgeCall&)> serve;
    };

    template <BridgeRequestType Type, typename Handle>
    static BridgeRequestOutcome answer(const Handle& handle, const BridgeCall& call) {
        const auto& id = call.request.id;
        try {
            if constexpr (Contract<Type>::carriesBody) {
                auto body = Contract<Type>::decodeBody(call.request);
                if (!body) {
                    return BridgeRequestOutcome::failure(id, BridgeErrorCode::invalidRequest,
                                                         std::string(body.error().description()));
                }
                return BridgeRequestOutcome::reply(Reply<Type>(handle(call, body.value())));
            } else {
                return BridgeRequestOutcome::reply(Reply<Type>(handle(call)));
            }
        } catch (...) {
            return BridgeRequestOutcome::failure(
                id, failureCode, BridgeFailureMapping::localizedDescription(std::current_exception()));
        }
    }

    std::map<BridgeRequestType, Handler> handlers_;
};

} // namespace quorvel
