// dArray<T>: a growable array of plain elements (copied bytewise) whose storage grows by powers of two and
// is never shrunk. A local array keeps a fixed storage directly behind its header and cannot grow.
#ifndef KYN_SRC_CORE_ARRAY_H
#define KYN_SRC_CORE_ARRAY_H

#include <cstring>

#include "core/base.h"

struct dArrayBase : public dBase {
  int _size;    // elements in use
  int _anum;    // elements the storage holds
  void *_data;  // storage, or null; for a local array, the address just behind this header

  void constructor() {
    _size = 0;
    _anum = 0;
    _data = nullptr;
  }
  // The owner places room for anum elements right behind this header.
  void constructLocalArray(int anum) {
    _size = 0;
    _anum = anum;
    _data = localStorage();
  }
  void _setSize(int newsize, int sizeofT);
  void _freeAll(int sizeofT);
  int size() const { return _size; }
  int allocatedSize() const { return _anum; }

 protected:
  void *localStorage() { return reinterpret_cast<char *>(this) + sizeof(dArrayBase); }
  bool isLocal() { return _data == localStorage(); }
};

template <class T>
struct dArray : public dArrayBase {
  dArray() { constructor(); }
  ~dArray() { _freeAll(int(sizeof(T))); }
  dArray(const dArray &) = delete;
  dArray &operator=(const dArray &) = delete;

  void setSize(int newsize) { _setSize(newsize, int(sizeof(T))); }
  T *data() const { return static_cast<T *>(_data); }
  T &operator[](int i) const { return static_cast<T *>(_data)[i]; }

  // The value is taken by copy: growing may move the storage it could have pointed into.
  void push(T value) {
    if (_size < _anum)
      _size++;
    else
      setSize(_size + 1);
    static_cast<T *>(_data)[_size - 1] = value;
  }
  // Remove element i, keeping the order of the others.
  void remove(int i) {
    T *elements = static_cast<T *>(_data);
    if (i < _size - 1) std::memmove(elements + i, elements + i + 1, std::size_t(_size - i - 1) * sizeof(T));
    _size--;
  }
};

#endif
