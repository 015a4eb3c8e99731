// The program's own containers: a growable array that grows by a fixed step, a
// singly linked list with a counting header and a cursor, and a chained hash map
// with power-of-two buckets. None of them copies what it stores: values are moved
// in, keys of the map are kept as given (the caller keeps them alive). None is
// thread-safe; a caller that shares one across threads holds its own lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumivex::support {

// ---------------------------------------------------------------------------
// PtrArray: slots of T, growing by `grow_by` slots whenever it is full.
// Ownership of what is stored follows T: raw pointers are left alone on clear,
// unique_ptr values are freed.
template <typename T>
class PtrArray {
  public:
    PtrArray() : PtrArray(10, 10) {}
    PtrArray(int capacity, int grow_by)
        : capacity_(capacity > 0 ? capacity : 10), grow_by_(grow_by > 0 ? grow_by : 10) {
        slots_ = std::make_unique<T[]>(static_cast<size_t>(capacity_));
    }
    PtrArray(const PtrArray&) = delete;
    PtrArray& operator=(const PtrArray&) = delete;
    PtrArray(PtrArray&&) noexcept = default;
    PtrArray& operator=(PtrArray&&) noexcept = default;

    int size() const { return count_; }
    int capacity() const { return capacity_; }
    int grow_by() const { return grow_by_; }

    // Returns the new count.
    int push(T value) {
        grow_if_full();
        slots_[static_cast<size_t>(count_)] = std::move(value);
        return ++count_;
    }

    // A negative index counts as 0, an index at or past the end appends.
    void insert(int index, T value) {
        if (index < 0) index = 0;
        if (index >= count_) {
            push(std::move(value));
            return;
        }
        grow_if_full();
        for (int i = count_; i > index; --i) slot(i) = std::move(slot(i - 1));
        slot(index) = std::move(value);
        ++count_;
    }

    // nullptr (a value-initialised T) when out of range.
    const T& get(int index) const {
        static const T empty{};
        return in_range(index) ? slot(index) : empty;
    }
    T& operator[](int index) { return slot(index); }

    // Replaces a slot and returns the old value; out of range changes nothing.
    T set(int index, T value) {
        if (!in_range(index)) return T{};
        return std::exchange(slot(index), std::move(value));
    }

    T remove_at(int index) {
        if (!in_range(index)) return T{};
        T out = std::move(slot(index));
        for (int i = index; i + 1 < count_; ++i) slot(i) = std::move(slot(i + 1));
        slot(count_ - 1) = T{};
        --count_;
        return out;
    }

    template <typename K, typename Eq>
    int find(const K& key, Eq equals) const {
        for (int i = 0; i < count_; ++i)
            if (equals(slot(i), key)) return i;
        return -1;
    }
    template <typename K, typename Eq>
    int find_last(const K& key, Eq equals) const {
        for (int i = count_ - 1; i >= 0; --i)
            if (equals(slot(i), key)) return i;
        return -1;
    }
    template <typename K, typename Eq>
    bool contains(const K& key, Eq equals) const {
        return find(key, equals) >= 0;
    }
    template <typename K, typename Eq>
    bool remove_first(const K& key, Eq equals) {
        int i = find(key, equals);
        if (i < 0) return false;
        remove_at(i);
        return true;
    }

    // Returns the capacity unchanged when the array already holds at least that
    // many slots, else reallocates to exactly that capacity and returns 0.
    int reserve(int capacity, int grow_by) {
        grow_by_ = grow_by > 10 ? grow_by : 10;
        int want = capacity > 10 ? capacity : 10;
        if (count_ >= want) return capacity_;
        reallocate(want);
        return 0;
    }

    void clear() {
        for (int i = 0; i < count_; ++i) slot(i) = T{};
        count_ = 0;
    }

    T* begin() { return slots_.get(); }
    T* end() { return slots_.get() + count_; }
    const T* begin() const { return slots_.get(); }
    const T* end() const { return slots_.get() + count_; }

  private:
    bool in_range(int i) const { return i >= 0 && i < count_; }
    T& slot(int i) { return slots_[static_cast<size_t>(i)]; }
    const T& slot(int i) const { return slots_[static_cast<size_t>(i)]; }
    void grow_if_full() {
        if (count_ == capacity_) reallocate(capacity_ + grow_by_);
    }
    void reallocate(int capacity) {
        auto fresh = std::make_unique<T[]>(static_cast<size_t>(capacity));
        for (int i = 0; i < count_; ++i) fresh[static_cast<size_t>(i)] = std::move(slot(i));
        slots_ = std::move(fresh);
        capacity_ = capacity;
    }

    std::unique_ptr<T[]> slots_;
    int capacity_;
    int grow_by_;
    int count_ = 0;
};

// ---------------------------------------------------------------------------
// LinkedList: singly linked, owns its nodes; the data follows T's ownership.
template <typename T>
class LinkedList {
  public:
    struct Node {
        T data{};
        Node* next = nullptr;
    };

    LinkedList() = default;
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;
    ~LinkedList() { clear(); }

    int size() const { return count_; }
    bool empty() const { return count_ == 0; }

    Node& append(T value) {
        Node* n = new_node(std::move(value));
        if (tail_)
            tail_->next = n;
        else
            head_.next = n;
        tail_ = n;
        ++count_;
        return *n;
    }

    Node& push_front(T value) {
        Node* n = new_node(std::move(value));
        n->next = head_.next;
        head_.next = n;
        if (!tail_) tail_ = n;
        ++count_;
        return *n;
    }

    // Links a new node after `prev` (the header for the front), in O(1).
    Node& insert_after(Node* prev, T value) {
        Node* n = new_node(std::move(value));
        n->next = prev->next;
        prev->next = n;
        if (tail_ == prev || !tail_) tail_ = n;
        ++count_;
        return *n;
    }

    // Removes, in one pass, every node whose data matches; returns how many.
    template <typename Pred>
    int remove_if(Pred pred) {
        int removed = 0;
        Node* prev = &head_;
        while (prev->next) {
            if (pred(prev->next->data)) {
                unlink_after(prev);
                ++removed;
            } else {
                prev = prev->next;
            }
        }
        return removed;
    }

    // Unlinks, in one pass, every node `pred(index, data)` picks and hands
    // its data to `take(index, data)`; indexes count the list as it was.
    template <typename Pred, typename Take>
    int extract_if(Pred pred, Take take) {
        int taken = 0, index = 0;
        Node* prev = &head_;
        while (prev->next) {
            if (pred(index, prev->next->data)) {
                take(index, unlink_after(prev));
                ++taken;
            } else {
                prev = prev->next;
            }
            ++index;
        }
        return taken;
    }

    // A negative index counts as 0; an index at or past the end appends.
    Node& insert_at(int index, T value) {
        if (index >= count_) return append(std::move(value));
        if (index <= 0) return push_front(std::move(value));
        Node* prev = node_before(index);
        Node* n = new_node(std::move(value));
        n->next = prev->next;
        prev->next = n;
        ++count_;
        return *n;
    }

    // nullptr (a value-initialised T) when out of range.
    T* get_at(int index) {
        if (index < 0 || index >= count_) return nullptr;
        return &node_before(index)->next->data;
    }
    const T* get_at(int index) const { return const_cast<LinkedList*>(this)->get_at(index); }

    T set_at(int index, T value) {
        T* slot = get_at(index);
        if (!slot) return T{};
        return std::exchange(*slot, std::move(value));
    }

    // Unlinks the node and hands its data back to the caller.
    T remove_at(int index) {
        if (index < 0 || index >= count_) return T{};
        Node* prev = node_before(index);
        return unlink_after(prev);
    }

    template <typename K, typename Eq>
    bool remove_first(const K& key, Eq equals) {
        for (Node* prev = &head_; prev->next; prev = prev->next) {
            if (equals(prev->next->data, key)) {
                unlink_after(prev);
                return true;
            }
        }
        return false;
    }

    T pop_front() { return remove_at(0); }
    T pop_back() { return remove_at(count_ - 1); }

    template <typename K, typename Eq>
    int index_of(const K& key, Eq equals) const {
        int i = 0;
        for (const Node* n = head_.next; n; n = n->next, ++i)
            if (equals(n->data, key)) return i;
        return -1;
    }
    template <typename K, typename Eq>
    int last_index_of(const K& key, Eq equals) const {
        int i = 0, found = -1;
        for (const Node* n = head_.next; n; n = n->next, ++i)
            if (equals(n->data, key)) found = i;
        return found;
    }

    // Frees every node (iteratively: a long list must not recurse).
    void clear() {
        Node* n = head_.next;
        while (n) {
            Node* next = n->next;
            delete_node(n);
            n = next;
        }
        head_.next = nullptr;
        tail_ = nullptr;
        count_ = 0;
    }

    const Node* header() const { return &head_; }
    Node* header() { return &head_; }

  private:
    // Raw nodes are owned by the list alone and freed in unlink_after/clear.
    static Node* new_node(T value) {
        auto n = std::make_unique<Node>();
        n->data = std::move(value);
        return n.release();
    }
    static void delete_node(Node* n) { std::unique_ptr<Node> owned(n); }

    Node* node_before(int index) {
        Node* prev = &head_;
        for (int i = 0; i < index; ++i) prev = prev->next;
        return prev;
    }
    T unlink_after(Node* prev) {
        Node* n = prev->next;
        prev->next = n->next;
        if (tail_ == n) tail_ = (prev == &head_) ? nullptr : prev;
        T out = std::move(n->data);
        delete_node(n);
        --count_;
        return out;
    }

    Node head_;
    Node* tail_ = nullptr;
    int count_ = 0;
};

// Walks a list from its header: while (c.has_next()) use(c.next().data).
template <typename T>
class ListCursor {
  public:
    using Node = typename LinkedList<T>::Node;
    explicit ListCursor(LinkedList<T>& list) : at_(list.header()) {}
    bool has_next() const { return at_->next != nullptr; }
    Node& next() {
        at_ = at_->next;
        return *at_;
    }

  private:
    Node* at_;
};

// ---------------------------------------------------------------------------
// Hashes and equalities.

// h = h * 31 + c over the bytes taken as signed, in unsigned 32-bit arithmetic.
inline uint32_t string_hash(const char* s) {
    uint32_t h = 0;
    for (; *s; ++s)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
    return h;
}

inline uint32_t hash32(uint32_t x) {
    x ^= (x >> 20) ^ (x >> 12);
    return x ^ (x >> 7) ^ (x >> 4);
}

inline uint32_t hash64(uint64_t x) {
    return static_cast<uint32_t>(x) ^ static_cast<uint32_t>(x >> 32);
}

inline uint32_t float_hash(float f) {
    if (f != f) return 0x7FC00000u;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline uint32_t double_hash(double d) {
    if (d != d) return 0x7FF80000u;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return hash64(bits);
}

inline bool text_equals(const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

struct TextHash {
    uint32_t operator()(const char* s) const { return string_hash(s); }
};
struct TextEquals {
    bool operator()(const char* a, const char* b) const { return text_equals(a, b); }
};

// ---------------------------------------------------------------------------
// HashMap: chained, power-of-two buckets, new entries at the tail of their chain,
// doubling when count reaches trunc(capacity * load_factor).
template <typename K, typename V, typename Hash = TextHash, typename Eq = TextEquals>
class HashMap {
  public:
    explicit HashMap(int initial_capacity = 16, float load_factor = 0.75f, Hash hash = Hash{},
                     Eq equals = Eq{})
        : hash_(hash), equals_(equals) {
        load_factor_ = (load_factor > 0.0f && load_factor < 1.0f) ? load_factor : 0.75f;
        rehash(round_up_pow2(initial_capacity));
    }
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    int size() const { return count_; }
    int capacity() const { return static_cast<int>(buckets_.size()); }
    int threshold() const { return threshold_; }
    float load_factor() const { return load_factor_; }

    // Returns the value replaced, or nullopt for a new key. An existing key keeps
    // its first key pointer.
    std::optional<V> put(K key, V value) {
        uint32_t h = hash_(key);
        Entry** link = &buckets_[bucket_of(h)];
        for (; *link; link = &(*link)->next) {
            Entry* e = *link;
            if (e->hash == h && equals_(e->key, key))
                return std::exchange(e->value, std::move(value));
        }
        *link = new_entry(h, std::move(key), std::move(value));
        ++count_;
        if (count_ >= threshold_) rehash(capacity() * 2);
        return std::nullopt;
    }

    V* get(const K& key) {
        Entry* e = find(key);
        return e ? &e->value : nullptr;
    }
    const V* get(const K& key) const { return const_cast<HashMap*>(this)->get(key); }
    bool contains_key(const K& key) const { return get(key) != nullptr; }

    std::optional<V> remove(const K& key) {
        uint32_t h = hash_(key);
        for (Entry** link = &buckets_[bucket_of(h)]; *link; link = &(*link)->next) {
            Entry* e = *link;
            if (e->hash == h && equals_(e->key, key)) {
                *link = e->next;
                std::unique_ptr<Entry> owned(e);
                --count_;
                return std::move(owned->value);
            }
        }
        return std::nullopt;
    }

    // Rehashes to the smallest power of two not below max(count, min_capacity).
    void resize(int min_capacity, float load_factor) {
        if (load_factor > 0.0f && load_factor < 1.0f) load_factor_ = load_factor;
        rehash(round_up_pow2(count_ > min_capacity ? count_ : min_capacity));
    }

    // Visits entries in bucket order, then chain order.
    template <typename Fn>
    void for_each(Fn fn) const {
        for (Entry* head : buckets_)
            for (Entry* e = head; e; e = e->next) fn(e->key, e->value);
    }

    void clear() {
        for (Entry*& head : buckets_) {
            while (head) {
                std::unique_ptr<Entry> owned(head);
                head = head->next;
            }
        }
        count_ = 0;
    }

    ~HashMap() { clear(); }

  private:
    struct Entry {
        uint32_t hash;
        K key;
        V value;
        Entry* next = nullptr;
    };

    static int round_up_pow2(int n) {
        int cap = 1;
        while (cap < n) cap <<= 1;
        return cap;
    }
    size_t bucket_of(uint32_t h) const { return h & static_cast<uint32_t>(buckets_.size() - 1); }
    static Entry* new_entry(uint32_t h, K key, V value) {
        return std::make_unique<Entry>(Entry{h, std::move(key), std::move(value), nullptr})
            .release();
    }
    Entry* find(const K& key) {
        uint32_t h = hash_(key);
        for (Entry* e = buckets_[bucket_of(h)]; e; e = e->next)
            if (e->hash == h && equals_(e->key, key)) return e;
        return nullptr;
    }

    // Entries sharing a bucket keep their relative order.
    void rehash(int n) {
        std::vector<Entry*> fresh(static_cast<size_t>(n), nullptr);
        std::vector<Entry**> tails(fresh.size());
        for (size_t i = 0; i < fresh.size(); ++i) tails[i] = &fresh[i];
        for (Entry* head : buckets_) {
            for (Entry* e = head; e;) {
                Entry* next = e->next;
                size_t b = e->hash & static_cast<uint32_t>(n - 1);
                e->next = nullptr;
                *tails[b] = e;
                tails[b] = &e->next;
                e = next;
            }
        }
        buckets_ = std::move(fresh);
        threshold_ = static_cast<int>(static_cast<float>(n) * load_factor_);
    }

    std::vector<Entry*> buckets_;
    int count_ = 0;
    int threshold_ = 0;
    float load_factor_ = 0.75f;
    Hash hash_;
    Eq equals_;
};

}  // namespace lumivex::support
