#pragma once
// The browser-style history of tree selections: a list of nodes and a current position, which is
// the list's end when the history is empty. Selecting through Back or Forward offers the node again,
// which changes nothing because the current position already holds it.

#include <cstddef>
#include <vector>

template <typename Node>
class NavigationHistory {
public:
    // A node was selected: unless the current position holds it, everything after the current
    // position is dropped and the node becomes the new last and current element.
    void Offer(Node node) {
        if (m_current < m_nodes.size() && m_nodes[m_current] == node) {
            return;
        }
        if (m_current < m_nodes.size()) {
            m_nodes.resize(m_current + 1);
        }
        m_nodes.push_back(node);
        m_current = m_nodes.size() - 1;
    }
    void Clear() {
        m_nodes.clear();
        m_current = 0;
    }
    [[nodiscard]] bool CanGoBack() const { return !m_nodes.empty() && m_current != 0 && m_current < m_nodes.size(); }
    [[nodiscard]] bool CanGoForward() const { return m_current + 1 < m_nodes.size(); }
    // The node now current, or a default node when the move is impossible.
    Node Back() { return CanGoBack() ? m_nodes[--m_current] : Node{}; }
    Node Forward() { return CanGoForward() ? m_nodes[++m_current] : Node{}; }
    [[nodiscard]] std::size_t size() const { return m_nodes.size(); }

private:
    std::vector<Node> m_nodes;
    std::size_t m_current = 0;  // == m_nodes.size() (the end) only while empty
};
