package com.plaxen.zorv;

/** Loads the ZORV library ({@code libzorv.so} on {@code java.library.path}) once per JVM. */
public final class NativeLibrary {
  private static boolean loaded;

  private NativeLibrary() {}

  /**
   * Loads the library unless it is loaded already. Every ZORV class calls this before its first
   * use, so a program need not.
   *
   * @throws UnsatisfiedLinkError when the library is not on {@code java.library.path}
   */
  public static synchronized void load() {
    if (!loaded) {
      System.loadLibrary("zorv");
      loaded = true;
    }
  }
}
