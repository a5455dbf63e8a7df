package com.plaxen.zorv.database;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * Database connection settings with the PostgreSQL defaults, read from ZORV_DB_HOST, ZORV_DB_PORT,
 * ZORV_DB_NAME, ZORV_DB_USER and ZORV_DB_PASSWORD when they are set.
 */
public final class ZORVDatabaseConfig extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** Settings with the defaults and the environment. */
  public ZORVDatabaseConfig() {
    super(new0(), ZORVDatabaseConfig::free0);
  }

  private static native long new0();

  private static native void free0(long config);
}
