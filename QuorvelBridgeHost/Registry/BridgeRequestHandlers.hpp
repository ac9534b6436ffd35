#pragma once

#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"
#include "QuorvelBridgeHost/Replies/BridgeFailureMapping.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestChecks.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeRequestRoutes.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// How one handler of BridgeRequestHandlers is served. Outside the class so
// that its default member initialisers can serve a default argument there
// (clang before 17 refuses them inside).
struct BridgeRequestHandlerOptions {
    // Whether the request policy judges the request before the handler;
    // false for the handlers that read their body first and judge it
    // after.
    bool policyFirst = true;
    // Whether this handler also answers the requests of other types that
    // arrive by its method.
    bool answersOtherTypes = false;
    // What data of the method that is no request answers; none: the
    // transport error "Failed to decode <name> request". Only for a
    // handler that answers its method's other types.
    std::function<BridgeRequestOutcome()> undecodable = {};
    // The checks this row's requests share with the rows of other
    // families, which then hand them on to the handler on the thread they
    // choose; none: the handler is reached directly, where the row says.
    BridgeRequestChecks checks = {};
    // With `checks`: tried on the connection's thread once they pass.
    BridgeAnswerHere answerHere = {};
};

// The handlers that answer one request type each: a request is its contract
// row, which names the method that carries it and where its work runs, and
// its handler. The pipeline has already decoded the envelope, refused a body
// over the type's limit, judged the policy where the method asks for that
// and identified the caller; the handler answers exactly once.
//
// A request of a type its method does not carry is answered by the method's
// own handler, the one registered with `answersOtherTypes`; a method with
// none answers that its requests are not served.
//
// The methods that carry no request are served by handlers of their own,
// and what a family keeps per connection hears when a connection ends.
//
// Each family registers its own handlers, by a function of its own that
// the composition root calls; the dispatcher receives the registry alone. Filled before the bridge serves,
// then only read, from any thread.
class BridgeRequestHandlers {
public:
    template <BridgeRequestType Type>
    using Contract = BridgeRequestContract<Type>;
    template <BridgeRequestType Type>
    using Reply = BridgeResponse<typename Contract<Type>::Reply>;

    using Respond = BridgeRespond;
    using Serve = BridgeServe;
    // Serves a request on the connection's thread as far as it goes without
    // waiting, and gives the work left of it, which answers it; none when it
    // has been answered.
    using Begin = std::function<std::function<void()>(const BridgeCall&, const Respond&)>;

    // What a handler's failure answers when it threw: the error's own text
    // under this code.
    static constexpr BridgeErrorCode failureCode = BridgeErrorCode::appUnavailable;

    using Options = BridgeRequestHandlerOptions;

    struct Handler {
        BridgeRequestType type;
        BridgeXPCMethod method;
        BridgeRequestExecutor executor;
        Options options;
        // The whole of the work, on the calling thread.
        Serve serve;
        // For a type that runs as a task but often needs not wait: its
        // beginning on the connection's thread. None: all of it runs where
        // the row says.
        Begin begin;
    };

    // `handle(call, body)` (or `handle(call)` for a type without a body)
    // answers the requests of `Type` with the reply record its row
    // promises.
    template <BridgeRequestType Type, typename Handle>
    void add(Handle handle, Options options = {}) {
        serve<Type>(
            [handle = std::move(handle)](const BridgeCall& call, const Respond& respond) {
                respond(answer<Type>(handle, call));
            },
            std::move(options));
    }

    // `serve(call, respond)` answers the requests of `Type` with a reply it
    // encoded itself, once, on any thread; behind the row's checks where it
    // has some.
    template <BridgeRequestType Type>
    void serve(Serve serve, Options options = {}) {
        static_assert(bridgeRequestMethod(Type).has_value(), "no method carries this request type");
        Begin onConnection;
        if (options.checks) {
            // The checks begin on the connection's thread and choose where
            // the handler runs, with no task between.
            serve = [checks = options.checks, here = options.answerHere,
                     handler = std::move(serve)](const BridgeCall& call, const Respond& respond) {
                checks(call, respond, here, handler);
            };
            onConnection = [serve](const BridgeCall& call, const Respond& respond) -> std::function<void()> {
                serve(call, respond);
                return {};
            };
        }
        insert(Handler{Type, *bridgeRequestMethod(Type), bridgeRequestExecutor(Type), std::move(options),
                       std::move(serve), std::move(onConnection)});
    }

    // As serve, for a handler whose answer is an AccessAnswer.
    template <BridgeRequestType Type>
    void serveAnswer(std::function<AccessAnswer(const BridgeCall&)> answer, Options options = {}) {
        serve<Type>([answer = std::move(answer)](
                        const BridgeCall& call, const Respond& respond) { respond(outcomeOf(answer(call))); },
                    std::move(options));
    }

    // As serve, for a type whose work runs as a task because some of its
    // requests wait for a person: `begin` answers on the connection's thread
    // those that need not wait, and hands the rest of the others on to that
    // task.
    template <BridgeRequestType Type>
    void beginServe(std::function<BegunOutcome(const BridgeCall&)> begin, Options options = {}) {
        static_assert(bridgeRequestExecutor(Type) == BridgeRequestExecutor::task,
                      "only work that would run as a task is begun on the connection");
        Serve whole = [begin](const BridgeCall& call, const Respond& respond) {
            auto begun = begin(call);
            respond(begun.outcome ? std::move(*begun.outcome) : begun.rest());
        };
        Begin onConnection = [begin](const BridgeCall& call,
                                     const Respond& respond) -> std::function<void()> {
            auto begun = begin(call);
            if (begun.outcome) {
                respond(std::move(*begun.outcome));
                return {};
            }
            return [rest = std::move(begun.rest), respond] { respond(rest()); };
        };
        insert(Handler{Type, *bridgeRequestMethod(Type), bridgeRequestExecutor(Type), std::move(options),
                       std::move(whole), std::move(onConnection)});
    }

    // As beginServe, for a handler whose answer is an AccessAnswer.
    template <BridgeRequestType Type>
    void beginAnswer(std::function<BegunAnswer(const BridgeCall&)> begin, Options options = {}) {
        beginServe<Type>(
            [begin = std::move(begin)](const BridgeCall& call) -> BegunOutcome {
                auto begun = begin(call);
                if (begun.answer) {
                    return outcomeOf(std::move(*begun.answer));
                }
                return BegunOutcome([rest = std::move(begun.rest)] { return outcomeOf(rest()); });
            },
            std::move(options));
    }

    // The handler of `type` when it arrives by `method`: its own when its
    // row names that method, else the method's own handler; none: the
    // method's requests are not served.
    const Handler* find(BridgeRequestType type, BridgeXPCMethod method) const {
        const auto* handler = own(type, method);
        return handler ? handler : forMethod(method);
    }

    // The handler of `type` when its row names `method`; none otherwise.
    const Handler* own(BridgeRequestType type, BridgeXPCMethod method) const {
        const auto found = handlers_.find(type);
        return found != handlers_.end() && found->second.method == method ? &found->second : nullptr;
    }

    // The handler that answers the requests of `method` of other types, and
    // its undecodable data; none: the method's requests are not served.
    const Handler* forMethod(BridgeXPCMethod method) const {
        const auto& handler = methodHandlers_[static_cast<std::size_t>(method)];
        return handler ? &*handler : nullptr;
    }

    // `serve` answers the requests of the types that arrive by the method
    // of `Type` without being carried by it, run where `Type` runs.
    template <BridgeRequestType Type>
    void answerOtherTypes(Serve serve, Options options = {}) {
        static_assert(bridgeRequestMethod(Type).has_value(), "no method carries this request type");
        options.answersOtherTypes = true;
        methodHandlers_[static_cast<std::size_t>(*bridgeRequestMethod(Type))] =
            Handler{Type,
                    *bridgeRequestMethod(Type),
                    bridgeRequestExecutor(Type),
                    std::move(options),
                    std::move(serve),
                    Begin()};
    }

    // Serves one call of a method that carries no request, on the
    // connection's thread: answers it through `reply`, once, or gives the
    // work left of it, which answers it as a task of its own.
    using ServeMethod = std::function<std::function<void()>(const std::optional<platform::SecretBytes>& data,
                                                            const std::optional<CallerIdentity>& caller,
                                                            const platform::XPCReply& reply)>;

    // `serve` answers the calls of `method`, which carries no request.
    void serveMethod(BridgeXPCMethod method, ServeMethod serve) {
        methodServers_[static_cast<std::size_t>(method)] = std::move(serve);
    }

    // What serves the calls of `method`, which carries no request; none:
    // they are not served.
    const ServeMethod* methodServer(BridgeXPCMethod method) const {
        const auto& serve = methodServers_[static_cast<std::size_t>(method)];
        return serve ? &serve : nullptr;
    }

    // `ended` hears the identifier of every connection that ends.
    void onConnectionEnded(std::function<void(std::uint64_t connectionIdentifier)> ended) {
        connectionEnded_.push_back(std::move(ended));
    }

    void connectionEnded(std::uint64_t connectionIdentifier) const {
        for (const auto& ended : connectionEnded_) {
            ended(connectionIdentifier);
        }
    }

    // The types that have a handler, in declaration order.
    std::vector<BridgeRequestType> types() const {
        std::vector<BridgeRequestType> types;
        for (const auto& [type, handler] : handlers_) {
            types.push_back(type);
        }
        return types;
    }

    // The outcome an AccessAnswer stands for.
    static BridgeRequestOutcome outcomeOf(AccessAnswer answer) {
        return BridgeRequestOutcome::of(std::move(answer));
    }

    // What the handlers the families register share.
    //
    // The row of a type whose method carries it alone: its handler answers
    // every request that method brings.
    static Options ownMethod() { return {.answersOtherTypes = true}; }
    // A method's answer to data that is no request: the transport error
    // `message`.
    static std::function<BridgeRequestOutcome()> failedDecoding(std::string_view message) {
        return [message] { return BridgeRequestOutcome::decodingFailed(std::string(message)); };
    }
    // `respond`, for work that answers with an AccessAnswer.
    static std::function<void(AccessAnswer)> answering(Respond respond) {
        return [respond = std::move(respond)](AccessAnswer answer) { respond(outcomeOf(std::move(answer))); };
    }
    // A request handed whole to `family`, whose handle(request, caller,
    // done) answers it once.
    template <class Family>
    static Serve handingTo(Family& family) {
        return [&family](const BridgeCall& call, const Respond& respond) {
            family.handle(call.request, call.caller, answering(respond));
        };
    }

private:
    void insert(Handler handler) {
        const auto type = handler.type;
        const auto method = handler.method;
        if (handler.options.answersOtherTypes) {
            methodHandlers_[static_cast<std::size_t>(method)] = handler;
        }
        handlers_.insert_or_assign(type, std::move(handler));
    }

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
    std::array<std::optional<Handler>, bridgeXPCMethodCount> methodHandlers_{};
    std::array<ServeMethod, bridgeXPCMethodCount> methodServers_{};
    std::vector<std::function<void(std::uint64_t)>> connectionEnded_;
};

} // namespace quorvel
