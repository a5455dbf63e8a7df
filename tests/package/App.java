import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;

/** A Java program run against the installed jar and library. */
public final class App {
  public static void main(String[] args) {
    try (ZORVCacheConfig config = new ZORVCacheConfig();
        ZORVCacheModule cache = new ZORVCacheModule(config)) {
      cache.set("greeting", "hello");
      String value = cache.get("greeting");
      System.out.println("zorv cache: " + value);
      if (!"hello".equals(value)) System.exit(1);
    }
  }
}
