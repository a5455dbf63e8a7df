package com.plaxen.zorv.fs;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/** The application file area: project root = the current directory, data directory = root/.zor. Nothing is created on disk. */
public final class ZORVFileSystem extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** The file area of the current directory. */
  public ZORVFileSystem() {
    super(new0(), ZORVFileSystem::free0);
  }

  private static native long new0();

  private static native void free0(long handle);
}
