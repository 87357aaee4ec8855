// Values that test tables hold instead of bytes: a row names its case and
// holds recipes, so that listing the tests, or running one of them, makes
// only the bytes of the rows that the process runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace fixtures {

// A value made by its recipe on first use, once; every copy shares it.
template <typename T>
class Lazy {
public:
    Lazy() : Lazy(T{}) {}
    // Implicit, so that a row is written with a value or a recipe alike.
    // A value already made (small literals, names, sizes known up front):
    // cppcheck-suppress noExplicitConstructor
    Lazy(T value) : state_(std::make_shared<State>()) {  // NOLINT(google-explicit-constructor)
        state_->value = std::move(value);
    }
    // A recipe: anything callable without arguments that makes a T.
    template <typename Recipe>
    requires(std::is_invocable_r_v<T, const Recipe&> && !std::is_convertible_v<Recipe, T> &&
             !std::is_same_v<std::decay_t<Recipe>, Lazy>)
        // cppcheck-suppress noExplicitConstructor
        Lazy(Recipe recipe)
        : state_(std::make_shared<State>()) {  // NOLINT(google-explicit-constructor)
        state_->recipe = std::move(recipe);
    }

    const T& operator*() const {
        if (!state_->value) {
            state_->value = state_->recipe();
            state_->recipe = nullptr;
        }
        return *state_->value;
    }
    const T* operator->() const { return &**this; }

    // A value made from this one by `step`, on first use.
    template <typename Step>
    auto Then(Step step) const -> Lazy<std::invoke_result_t<const Step&, const T&>> {
        return {[made = *this, step = std::move(step)] { return step(*made); }};
    }

private:
    struct State {
        std::optional<T> value;
        std::function<T()> recipe;
    };
    std::shared_ptr<State> state_;
};

// The value that `recipe` makes, on first use.
template <typename Recipe>
auto Later(Recipe recipe) -> Lazy<std::invoke_result_t<const Recipe&>> {
    return {std::move(recipe)};
}

}  // namespace fixtures
